// The C library's system hooks: the console on UART0 and the stubs of a
// system without files or processes.
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "periph/uart.h"

#define CONSOLE ZEB_REGS(zeb_uart_regs_t, ZEB_UART0_BASE)

extern "C" {

int _write(int file, char *ptr, int len)
{
    // Standard output and standard error share the one UART.
    if (file != 1 && file != 2) {
        errno = EBADF;
        return -1;
    }
    for (int i = 0; i < len; i++) {
        // A terminal needs the carriage return too. "ab\n" sends four characters, yet the result
        // is 3, because callers count their own bytes.
        if (ptr[i] == '\n') ZEB_UART_WriteCharacter(CONSOLE, '\r');
        ZEB_UART_WriteCharacter(CONSOLE, (uint8_t)ptr[i]);
    }
    return len;
}

// Waits for and echoes one character at a time until a carriage return or a full buffer. Typing
// "ok" and Enter stores "ok\n" and returns 3.
int _read(int file, char *ptr, int len)
{
    if (file != 0) {
        errno = EBADF;
        return -1;
    }
    for (int n = 0; n < len; n++) {
        const char c = (char)(ZEB_UART_ReadCharacter(CONSOLE) & 0xFF);
        ptr[n] = c;
        ZEB_UART_WriteCharacter(CONSOLE, (uint8_t)c);
        if (c == '\r') {
            ptr[n] = '\n';
            return n + 1;
        }
    }
    // Reached when the buffer fills without a carriage return, or when len is zero or negative.
    return len > 0 ? len : 0;
}

int _close(int) { return -1; }
int _isatty(int) { return -1; }
int _lseek(int, off_t, int) { return -1; }
int _fstat(int, struct stat *) { return -1; }
int _getpid(void) { return -17; }
int _kill(int, int) { return -17; }

} // extern "C"
