// The "C" locale for the byte-oriented work of the meta tags. Dates, numbers
// and patterns are Latin-1 bytes and must read and print the same whatever
// locale the process runs in: regcomp under a UTF-8 locale refuses the raw
// bytes 0x80 to 0xFF of the date patterns, strtod and printf would follow
// the locale's decimal point, and strftime its day and month names.
#pragma once

#include <locale.h>

// The process's "C" locale object, made on first use and kept for the life
// of the process (thread-safe; never null unless the C library cannot make
// the "C" locale, in which case the callers use the process locale).
locale_t GetCLocale();

// Makes the "C" locale the calling thread's locale for the scope's
// lifetime (uselocale), then restores the thread's previous locale. Other
// threads are not affected.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous = locale_t(0);
};
