// Boot of the firmware on the virtual board: what the chip's reset code does
// (memory initialisation is the host loader's), then SystemInit and the
// firmware's main. The C library's standard streams are pointed at the
// firmware's own system hooks, so every console byte goes through _write and
// _read to UART0 exactly as on the chip: stdout line-buffered with a
// 1024-byte buffer from the heap, stderr unbuffered.
#include <stdio.h>

#include <cstring>
#include <string>

#include "board/system.h"
#include "sim/machine/board.h"
#include "sim/host/startup.h"

extern "C" {
int _write(int file, char *ptr, int len);
int _read(int file, char *ptr, int len);

// Symbols the chip's linker script defines: the initial stack pointer and the
// heap the firmware's _sbrk hands out (the same size as on the chip).
uint32_t __StackTop;
}

asm(".pushsection .bss\n"
    ".balign 8\n"
    ".globl __HeapBase\n"
    "__HeapBase:\n"
    ".space 0xD3F8\n"
    ".globl __HeapLimit\n"
    "__HeapLimit:\n"
    ".popsection\n");

namespace {

ssize_t console_write(void *cookie, const char *buf, size_t size)
{
    const int fd = int(reinterpret_cast<intptr_t>(cookie));
    return _write(fd, const_cast<char *>(buf), int(size));
}

ssize_t console_read(void *, char *buf, size_t size) { return _read(0, buf, int(size)); }

} // namespace

namespace sim {

FILE *open_console_stream(int fd)
{
    cookie_io_functions_t io{};
    if (fd == 0)
        io.read = console_read;
    else
        io.write = console_write;
    FILE *f = fopencookie(reinterpret_cast<void *>(intptr_t(fd)), fd == 0 ? "r" : "w", io);
    if (!f) fault("cannot open the console stream of descriptor %d", fd);
    if (fd == 1) setvbuf(f, nullptr, _IOLBF, 1024);
    if (fd == 2) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

void run_firmware() { Reset_Handler(); }

} // namespace sim

// The application's main, renamed by the build (a C++ function like any other).
// Test programs link the firmware without an application.
__attribute__((weak)) int zeb_app_main(void) { sim::fault("no application is linked into this program"); }

extern "C" void Reset_Handler(void)
{
    stdout = sim::open_console_stream(1);
    stderr = sim::open_console_stream(2);
    stdin = sim::open_console_stream(0);
    SystemInit();
    const int r = zeb_app_main();
    // The chip spins for ever after main returns.
    sim::Board::current()->halt(1, "main returned " + std::to_string(r) + "; the chip now spins for ever");
}
