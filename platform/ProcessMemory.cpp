/*
 * Turns the text of /proc/self/status into byte counts and gives freed heap memory back to the
 * system. Reading and parsing are separate steps: one function collects the whole file as text,
 * the other works on text alone and so needs no procfs. The release goes to whichever allocator is
 * linked in.
 */
#include "platform/ProcessMemory.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// jemalloc's control entry: present only in a program linked with jemalloc.
extern "C" int mallctl(const char* name, void* oldValue, std::size_t* oldLength, void* newValue,
                       std::size_t newLength) __attribute__((weak));

namespace platform {

namespace {

// The value in bytes of a line "Name:   1234 kB"; false when the line is not
// that name's.
bool KilobyteLine(std::string_view line, std::string_view name, std::uint64_t& bytes)
{
    // The colon must follow the name directly, so a longer name with the same beginning does not
    // match; the size test keeps that index in range.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != ':')
        return false;
    std::string digits(line.substr(name.size() + 1));
    // strtoull skips the leading blanks and stops at the unit: "   1234 kB" gives 1234 * 1024 =
    // 1263616.
    bytes = std::strtoull(digits.c_str(), nullptr, 10) * 1024;
    return true;
}

}  // namespace

ProcessMemoryCounters ParseProcessStatus(std::string_view statusText)
{
    ProcessMemoryCounters counters;
    std::uint64_t anonymous = 0;
    std::uint64_t swapped = 0;
    while (!statusText.empty()) {
        const std::size_t end = statusText.find('\n');
        const std::string_view line = statusText.substr(0, end);
        // A last line without a line end empties the text, which ends the loop.
        statusText = end == std::string_view::npos ? std::string_view() : statusText.substr(end + 1);
        std::uint64_t value = 0;
        if (KilobyteLine(line, "VmRSS", value))
            counters.workingSet = value;
        else if (KilobyteLine(line, "RssAnon", value))
            anonymous = value;
        else if (KilobyteLine(line, "VmSwap", value))
            swapped = value;
    }
    counters.privateBytes = anonymous + swapped;
    return counters;
}

ProcessMemoryCounters ReadProcessMemoryCounters()
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen("/proc/self/status", "r"),
                                                          &std::fclose);
    if (!file)
        return {};
    std::string text;
    char buffer[4096];
    std::size_t got;
    // Reads up to the end of the file, because procfs does not report a usable size beforehand.
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        text.append(buffer, got);
    return ParseProcessStatus(text);
}

void ReturnFreedMemory()
{
    // A weak symbol that nothing defines has a null address.
    if (mallctl != nullptr) {
        // "arena.<all>.purge": 4096 names every arena (MALLCTL_ARENAS_ALL).
        mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
        return;
    }
    ::malloc_trim(0);
}

}  // namespace platform
