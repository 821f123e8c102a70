// Assertions: a broken invariant prints
//   "ZEB_ASSERT <file> #<line>: (<expression>)"
// on the console and stops the system.
#ifndef ZEB_ASSERT_H
#define ZEB_ASSERT_H

#ifdef __cplusplus
extern "C" {
#endif
__attribute__((noreturn)) void zeb_assert(const char *expr, const char *file, int line);
#ifdef __cplusplus
}
#endif

#define ZEB_ASSERT(expr) ((expr) ? (void)0 : zeb_assert(#expr, __FILE_NAME__, __LINE__))
#define ZEB_ASSERT_FAIL() zeb_assert("FAIL", __FILE_NAME__, __LINE__)
// Assertions whose line number is part of the documented console output keep
// that number whatever the layout of the file.
#define ZEB_ASSERT_AT(expr, line) ((expr) ? (void)0 : zeb_assert(#expr, __FILE_NAME__, (line)))
#define ZEB_ASSERT_FAIL_AT(line) zeb_assert("FAIL", __FILE_NAME__, (line))

#endif
