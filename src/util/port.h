// Compiler differences the portable code needs spelled one way. The one
// place outside the platform files and the public headers that asks which
// compiler or system it is built for.
#pragma once

#if defined(__MINGW32__)
// MinGW builds format with the C99 printf (__USE_MINGW_ANSI_STDIO), not the
// system runtime's, which GCC's plain "printf" checks for.
#define ZEB_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__)
#define ZEB_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZEB_PRINTF_FORMAT(fmt, args)
#endif
