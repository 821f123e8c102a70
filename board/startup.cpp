// Reset entry of the chip image: stack, initialised data, zeroed data, system
// initialisation, static constructors, main. Built for the chip only; the
// virtual board has its own boot sequence.
#include <stdio.h>

#include "board/system.h"

extern "C" {
extern uint32_t __StackTop;
extern uint32_t __load_data;
extern uint32_t _data;
extern uint32_t _edata;
extern uint32_t _bss;
extern uint32_t _ebss;
void __libc_init_array(void);
int main(void);
}

extern "C" __attribute__((naked, noreturn)) void Reset_Handler(void)
{
    __asm volatile(
        "ldr r0, =__StackTop\n"
        "mov sp, r0\n"
        "b zeb_reset_continue\n");
}

extern "C" __attribute__((noreturn, used)) void zeb_reset_continue(void)
{
    if (PreInit() == 0) {
        // Initialised data, copied word by word, last word first. (The build
        // keeps these loops as loops: no library call runs before RAM is set.)
        uint32_t *dst = &_edata;
        const uint32_t *src = &__load_data + (&_edata - &_data);
        while (dst > &_data) *--dst = *--src;
        for (uint32_t *p = &_bss; p < &_ebss; p++) *p = 0;
    }
    // The console is a terminal: standard output goes out line by line from a
    // 1024-byte heap buffer. The C library cannot tell on its own (the hooks
    // have no fstat) and would buffer whole kilobytes. Set before SystemInit so
    // an assertion during board start-up reaches the console too.
    setvbuf(stdout, nullptr, _IOLBF, 1024);
    SystemInit();
    __libc_init_array();
    main();
    for (;;) {}
}

// The C library's exit path (abort) ends here.
extern "C" __attribute__((noreturn)) void _exit(int)
{
    for (;;) {}
}

// __libc_init_array calls these; the constructors are in .init_array.
extern "C" void _init(void) {}
extern "C" void _fini(void) {}
