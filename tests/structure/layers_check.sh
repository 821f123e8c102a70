#!/usr/bin/env bash
# The virtual board's layers use only the layers below them: a file of a
# layer includes no header of a layer above it, and only the host port
# includes firmware headers. The CMake libraries link in the same order;
# this check also holds header-only uses to it. In the firmware, the drivers
# and the board support never include the application's headers.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root/sim"

order=(engine models parts machine emulator host vboard)
firmware='periph|board|app|cnn|display|camera'
status=0
for i in "${!order[@]}"; do
    layer=${order[$i]}
    allowed="${order[*]:0:$((i + 1))}"
    # The emulator and the host port sit side by side: neither uses the other.
    [ "$layer" = host ] && allowed="engine models parts machine host"
    while IFS=: read -r file line inc; do
        dep=$(sed -E 's|.*"sim/([a-z_]+)/.*|\1|' <<<"$inc")
        case " $allowed " in
            *" $dep "*) ;;
            *) echo "$file:$line: the $layer layer includes sim/$dep/"; status=1 ;;
        esac
    done < <(grep -Hn '#include "sim/' "$layer"/* 2>/dev/null)
    if [ "$layer" != host ]; then
        while IFS= read -r hit; do
            echo "$hit: only the host port meets the firmware"
            status=1
        done < <(grep -HnE "#include \"($firmware)/" "$layer"/* 2>/dev/null)
    fi
done
cd "$root"
while IFS= read -r hit; do
    echo "$hit: a driver includes the application"
    status=1
done < <(grep -HnE '#include "app/' periph/* board/* cnn/* display/* camera/* 2>/dev/null)
[ $status -eq 0 ] && echo "layers: every include goes down"
exit $status
