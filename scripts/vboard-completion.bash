# Bash completion for vboard and scripts/vboard.sh: `source` this file (or
# copy it to /etc/bash_completion.d/). Options come from `vboard --help`, so
# they are the ones the binary takes; values are completed by kind.
_vboard() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local bin=${COMP_WORDS[0]}
    case "$prev" in
    --elf) COMPREPLY=($(compgen -f -X '!*.elf' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --script | --camera | --profile | --coverage | --trace-io | --vcd | --svd | --junit)
        COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --out) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --console) COMPREPLY=($(compgen -W pty -- "$cur")); return ;;
    --press) COMPREPLY=($(compgen -W "PB1 PB2" -- "$cur")); return ;;
    --vcd-signals | --trace-only | --from | --to | --time-limit | --input | --jitter | --workers | --gdb) return ;;
    esac
    if [[ "$cur" == -* ]]; then
        local opts
        opts=$("$bin" --help 2>/dev/null | grep -oE -- '(^| )--[a-z][a-z-]*' | tr -d ' ' | sort -u)
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    elif [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "run classify" -- "$cur") $(compgen -f -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _vboard vboard vboard.sh
