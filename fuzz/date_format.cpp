// Fuzzes date recognition, reading by format and the FORMAT output formats
// with arbitrary bytes. The input is "value\0format\0input format"; missing
// parts are empty, and an input format is given only when its part exists.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/Text.h"
#include "metatags/DateRecognizers.h"
#include "metatags/FormatAttribute.h"
#include "metatags/OutputFormat.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {
// Warnings are written (into the request's log text) only above level 0.
TQueryApplication* g_app = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CompileDatePatterns();
    g_app = new TQueryApplication;
    GlobalLockHolder lock;
    g_app->loggingLevel = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The code under test keeps its state under the process-wide lock.
    GlobalLockHolder lock;
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size && parts.size() <= 3; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back().push_back(char(data[i]));
    }
    parts.resize(std::min<size_t>(parts.size(), 3));
    const std::string& value = parts[0];
    const std::string format = parts.size() > 1 ? parts[1] : std::string();
    const bool hasInput = parts.size() > 2;
    const std::string input = hasInput ? parts[2] : std::string();

    DateTimeRecord record;
    RecognizeDateTime(value.c_str(), &record);
    struct tm tm;
    ScanDateTimeByFormat(value.c_str(), format.c_str(), &tm);
    std::vector<std::string> fields;
    SplitQuotedFields(&fields, format, ',');

    TFormatSpec spec(format.c_str(), hasInput ? input.c_str() : nullptr);
    std::vector<char> buffer(2 * value.size() + 64);
    spec.Format(buffer.data(), buffer.size(), value.c_str());

    TQueryThread request(g_app);
    CText text(value.c_str()), formatText(format.c_str()), inputText(input.c_str());
    ApplyFormatAttribute(&request, &text, &formatText, hasInput ? &inputText : nullptr, "F");
    CText dateText(value.c_str());
    ApplyDateFormatAttribute(&request, &dateText, &formatText, &inputText, "D");
    return 0;
}
