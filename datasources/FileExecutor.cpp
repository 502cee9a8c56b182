/*
 * Carries out file actions: it fills variables from a file by a template of % items, or writes,
 * appends to, creates or deletes a file. Generate has to run first, as it sets the mode, content
 * and path that Execute and GetText use. It checks the feature switch, expands the texts, settles
 * the path and, for a read, does the whole job. WalkTemplate then takes the items in order from
 * one open stream, whose position they share, and AssignNext stores each value. Changes to the
 * disk wait for Execute.
 */
#include "datasources/FileExecutor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "base/ErrorNumbers.h"
#include "metatags/ArrayTags.h"
#include "metatags/MetaTagHandler.h"
#include "datasources/FileRoots.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// Settings read from a variable text are cut to these lengths.
constexpr size_t kVariableNameLimit = 511;
// WordAfter repeats this number as the width in its sscanf format, so the two must be changed
// together.
constexpr size_t kSettingLimit = 255;

// A unique_ptr does not call its deleter for null, so fclose is never handed a null file.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Copies by count and not up to a zero byte, so binary content stays whole. A null pointer is
// replaced because std::string must not be built from one.
std::string Str(const CText& text)
{
    return std::string(text.GetString() != nullptr ? text.GetString() : "", text.GetCharCount());
}

CText Text(const std::string& bytes)
{
    CText text;
    if (!bytes.empty())
        text.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return text;
}

void Expand(TQueryThread* thread, CText& text) REQUIRES(GetGlobalLock())
{
    thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, true, false);
}

bool IsRegularFile(const std::string& path)
{
    // stat follows links, so a link to a regular file counts as one. A path that cannot be
    // examined counts as no regular file.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Finds a text in bytes fed one at a time. A byte that breaks a partial
// match may still begin the next one (the text "ab" is found in "aab").
class StreamMatcher {
public:
    // Keeps a reference to the text, which must outlive the matcher and must not be empty. The
    // loop fills fallback_[i] with the length of the longest proper prefix that also ends at i:
    // for "aab" the table is 0, 1, 0.
    explicit StreamMatcher(const std::string& text) : text_(text), fallback_(text.size(), 0)
    {
        for (size_t i = 1, k = 0; i < text_.size(); ++i) {
            while (k > 0 && text_[i] != text_[k])
                k = fallback_[k - 1];
            if (text_[i] == text_[k])
                ++k;
            fallback_[i] = k;
        }
    }
    // True when c completes the text.
    bool Feed(char c)
    {
        // On a mismatch the match shrinks to the longest prefix that still fits, so no byte is
        // read twice. Feeding "aaab" to "aab" gives 1, 2, then back to 1 and up to 2 on the third
        // a, and the b completes it.
        while (matched_ > 0 && text_[matched_] != c)
            matched_ = fallback_[matched_ - 1];
        if (text_[matched_] == c)
            ++matched_;
        if (matched_ < text_.size())
            return false;
        // Falls back after a full match too; otherwise the next call would index past the end of
        // the text.
        matched_ = fallback_[matched_ - 1];
        return true;
    }

private:
    const std::string& text_;
    std::vector<size_t> fallback_;
    size_t matched_ = 0;
};

// The number "=%d" after the first occurrence of name in upper; fallback
// when name is missing or not followed by it.
int32_t NumberAfter(const std::string& upper, const char* name, int32_t fallback)
{
    const size_t at = upper.find(name);
    int value = 0;
    // The "=" must follow the name directly, but blanks after it are skipped: "ROWS= 3" gives 3
    // and "ROWS =3" the fallback.
    if (at != std::string::npos && std::sscanf(upper.c_str() + at + std::strlen(name), "=%d", &value) == 1)
        return value;
    return fallback;
}

// The word "=%s" after the first occurrence of name in upper, at most
// kSettingLimit characters; fallback as above.
std::string WordAfter(const std::string& upper, const char* name, const char* fallback)
{
    const size_t at = upper.find(name);
    char value[kSettingLimit + 1] = {};
    // The word ends at the first blank, so a value cannot contain one. The width leaves room for
    // the closing zero in the buffer.
    if (at != std::string::npos && std::sscanf(upper.c_str() + at + std::strlen(name), "=%255s", value) == 1)
        return value;
    return fallback;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A signed decimal as sscanf's "%ld" reads it: blanks, a sign, digits.
bool ReadNumber(const char*& text, int64_t& value)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would make a good
    // number fail. The text pointer moves only on success, which lets the caller try another form
    // from the same place.
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE)
        return false;
    value = number;
    text = end;
    return true;
}

// Runs one block transfer of size bytes; a long one gives the process-wide
// lock up while it runs.
template <class Transfer>
size_t BlockTransfer(size_t size, Transfer transfer)
{
    // The gap lasts until the transfer has returned. A transfer must therefore touch nothing that
    // the process-wide lock protects, just the request's own buffer and stream.
    if (size > TFileQueryGenerator::kLockFreeTransfer) {
        GlobalLockGap gap;
        return transfer();
    }
    return transfer();
}

}  // namespace

TQueryGenerator* TFileQuerySpecification::CreateGenerator(TQueryThread* thread, TDataSource* connection)
{
    return new (std::nothrow) TFileQueryGenerator(thread, this, connection);
}

TFileQueryGenerator::TFileQueryGenerator(TQueryThread* thread, TFileQuerySpecification* action,
                                         TDataSource* source)
    : TQueryGenerator(thread, action, source), fileAction(action)
{
    // The outcome of a file action goes into variables or to the disk, not into result rows.
    yieldsRows = 0;
}

// ---- Paths ----------------------------------------------------------------------------

std::string TFileQueryGenerator::NormalizePath(const std::string& name, const std::string& base)
{
    // With base "/opt/app/", the name "a\b.txt" becomes "/opt/app/a/b.txt", "./x" becomes
    // "/opt/app/x" and "../x" becomes "/opt/app/../x". A name with a colon, or one that starts
    // with a slash, ignores the base. The base must end in a slash, as none is added.
    std::string result(name);
    std::replace(result.begin(), result.end(), '\\', '/');
    if (result.find(':') != std::string::npos)
        return result;
    if (result.rfind("../", 0) == 0)
        return base + result;
    if (result.rfind("./", 0) == 0)
        return base + result.substr(2);
    if (!result.empty() && result[0] == '/')
        return result;
    return base + result;
}

std::string TFileQueryGenerator::ProgramDirectory()
{
    std::error_code error;
    // The link names the running program, so the result does not depend on the current directory.
    // If it cannot be read, the root directory stands in.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.parent_path().empty())
        return "/";
    std::string directory = program.parent_path().string();
    // NormalizePath relies on the closing slash. The root directory already has it and must not
    // get a second one.
    if (directory.back() != '/')
        directory += '/';
    return directory;
}

bool TFileQueryGenerator::ResolvePath()
{
    // The content is the template of a read and the data of a write, and is expanded alike for
    // both.
    CText expanded(Text(content));
    Expand(thread, expanded);
    content = Str(expanded);

    CText name = thread->Server()->ResolveFilePath(thread, fileAction->GetFileName());
    Expand(thread, name);
    // Quotes come off after the expansion, since a tag's value may have brought them in, and
    // before the test for an empty name.
    name.Unquote();
    if (name.IsEmpty()) {
        thread->ReportError(errnum::kNoFileName);
        return false;
    }
    // A name built from request data must not reach a file outside the
    // directory files are confined to.
    switch (ConfineFileName(thread, Str(name), path)) {
    case NameReach::Refused:
        thread->ReportError(errnum::kFilePermission, &name);
        return false;
    // Only here is a relative name placed under the program's directory. A confined name is used
    // just as ConfineFileName left it in path.
    case NameReach::Anywhere: path = NormalizePath(path, ProgramDirectory()); break;
    case NameReach::Confined: break;
    }

    // The variable receives the final path before Generate looks at the file, so it is set even
    // when the file turns out to be missing.
    if (!fileAction->FileNameVariable.IsEmpty()) {
        CText variable(fileAction->FileNameVariable);
        Expand(thread, variable);
        const std::string value(path);
        thread->Server()->SetVariableData(thread, variable, CText("local"), value.data(),
                                          static_cast<uint32_t>(value.size()));
    }
    // The arguments become the target variables in their order, which is the order of the
    // template's items. A null argument takes no place, so those after it move up.
    for (uint32_t i = 0; i < fileAction->GetArgumentCount(); ++i) {
        if (const CText* argument = fileAction->GetArgument(i)) {
            CText copy(*argument);
            Expand(thread, copy);
            variables.Append(copy);
        }
    }
    return true;
}

// ---- Generate -----------------------------------------------------------------------------

void TFileQueryGenerator::Generate()
{
    if (fileAction == nullptr || thread == nullptr)
        return;
    mode = fileAction->Mode;
    // Works on a copy, so the expansion in ResolvePath leaves the action's own text as it was.
    content = Str(fileAction->Content);

    const char* switchName = nullptr;
    const char* refusal = nullptr;
    switch (mode) {
    case kFileModeRead:
        switchName = "fileReadSwitch";
        refusal = "File Read feature is not available";
        break;
    case kFileModeWrite:
    case kFileModeAppend:
    case kFileModeWriteNew:
        switchName = "fileWriteSwitch";
        refusal = "File Write feature is not available";
        break;
    case kFileModeDelete:
        switchName = "fileDeleteSwitch";
        refusal = "File Delete feature is not available";
        break;
    default: break;
    }
    if (switchName != nullptr) {
        CText allowed;
        thread->GetFeatureSwitch(CText(switchName), allowed);
        // An empty switch value allows the action. A refusal returns before ResolvePath, so no
        // path is set and Execute does nothing.
        if (!allowed.IsEmpty() && !allowed.IsEqualString("on")) {
            const CText detail(refusal);
            thread->ReportError(errnum::kFeatureDisabled, &detail);
            return;
        }
    }
    if (!ResolvePath())
        return;

    const CText detail(Text(path));
    // This check gives an early answer. The exclusive open in WriteNew is what decides, since the
    // file may appear in between.
    if (mode == kFileModeWriteNew) {
        if (IsRegularFile(path))
            thread->ReportError(errnum::kFileExists, &detail);
        return;
    }
    // Write and append need no existing file, so their work here ends with the path.
    if (mode != kFileModeRead && mode != kFileModeDelete)
        return;
    if (!IsRegularFile(path)) {
        thread->ReportError(errnum::kFileMissing, &detail);
        return;
    }
    if (mode == kFileModeRead)
        ReadFile();
}

void TFileQueryGenerator::ReadFile()
{
    traceText.clear();
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        thread->ReportError(errnum::kFileOpen);
        return;
    }
    // The handle owns the file and stream merely borrows it for the walk. It is set back to null
    // before the handle closes the file on return.
    stream = file.get();
    fileSize = 0;
    if (::fseeko(stream, 0, SEEK_END) == 0) {
        const off_t end = ::ftello(stream);
        // When the size cannot be found it stays 0: byte ranges then come back empty, while
        // delimited items still read up to the end of the file.
        fileSize = end > 0 ? static_cast<int64_t>(end) : 0;
    }
    std::rewind(stream);
    WalkTemplate();
    stream = nullptr;
}

// ---- The read template ----------------------------------------------------------------------

void TFileQueryGenerator::WalkTemplate()
{
    // Take the template "Name: %V; Age: %V" and the file "Name: Ann; Age: 5". The first item has
    // "Name: " in front and "; Age: " behind, so it skips the one, reads up to the other and
    // yields "Ann". The second has no text behind it and takes the rest, "5".
    const std::string& form = content;
    std::string value;
    bool delimited = false;
    nextVariable = 0;
    size_t scan = 0;
    for (size_t percent = form.find('%', scan); percent != std::string::npos;
         percent = form.find('%', scan)) {
        const char kind = percent + 1 < form.size() ? form[percent + 1] : '\0';
        // An X item is read like a V item, which moves the stream on, but its value is dropped and
        // uses up no variable.
        const bool skipped = kind == 'X' || kind == 'x';
        if (skipped || kind == 'V' || kind == 'v') {
            const std::string leading = form.substr(scan, percent - scan);
            const size_t after = percent + 2;
            const size_t next = form.find('%', after);
            const std::string trailing =
                form.substr(after, next == std::string::npos ? std::string::npos : next - after);
            value = ReadDelimitedField(leading, trailing, delimited);
            // The text behind this item has now been read from the file. The same text stands in
            // front of the next item, which must not search for it again.
            delimited = true;
            scan = after;
        } else {
            int64_t start = 0;
            int64_t count = 0;
            if (ParseByteRange(form.c_str() + percent + 1, fileSize, start, count)) {
                value = ReadByteRange(start, count);
                // A byte range moves the stream elsewhere, so the next delimited item has to look
                // for its leading text once more.
                delimited = false;
            }
            // Steps over the digits, dots and dollar signs of the range, so they do not count as
            // leading text: in "%0.10, %V" the second item looks for ", ".
            scan = percent + 1;
            while (scan < form.size() &&
                   (form[scan] == '.' || form[scan] == '$' || (form[scan] >= '0' && form[scan] <= '9')))
                ++scan;
        }
        if (!skipped)
            AssignNext(value);
    }
}

bool TFileQueryGenerator::ParseByteRange(const char* text, int64_t size, int64_t& start, int64_t& count)
{
    // For a file of 100 bytes, "10.20" gives start 10 and count 20, "10.$" gives start 10 and
    // count 90, and "$.-20" gives start 80 and count 20. The first form is not compared with the
    // file size here; ReadByteRange limits it.
    const char* p = text;
    int64_t first = 0;
    if (ReadNumber(p, first) && *p == '.') {
        ++p;
        int64_t second = 0;
        if (ReadNumber(p, second)) {
            if (first < 0 || second < 0)
                return false;
            start = first;
            count = second;
            return true;
        }
        // A start equal to the size is accepted and gives an empty range; one beyond it is
        // refused, so the count cannot become negative.
        if (*p == '$' && first >= 0 && first <= size) {
            start = first;
            count = size - first;
            return true;
        }
        return false;
    }
    p = text;
    int64_t last = 0;
    if (p[0] == '$' && p[1] == '.') {
        p += 2;
        if (ReadNumber(p, last) && last <= 0) {
            // Asking for more than the file holds gives all of it: "$.-200" with 100 bytes yields
            // start 0 and count 100.
            count = std::min(-last, size);
            start = size - count;
            return true;
        }
    }
    return false;
}

std::string TFileQueryGenerator::ReadByteRange(int64_t start, int64_t count)
{
    // Ranges count from the start of the file, wherever the last item stopped. Rewinding also
    // clears the end-of-file mark, which would make a later delimited item come back empty.
    std::rewind(stream);
    if (::fseeko(stream, static_cast<off_t>(start), SEEK_CUR) != 0)
        return std::string();
    // The buffer holds what the file can give, not what the template asks.
    const int64_t available = std::max<int64_t>(fileSize - start, 0);
    // A range that starts past the end has nothing available and gives an empty string. One that
    // runs over the end is cut, so 90 with count 20 in a file of 100 bytes reads 10.
    std::string bytes(static_cast<size_t>(std::min(count, available)), '\0');
    if (!bytes.empty())
        bytes.resize(BlockTransfer(static_cast<size_t>(count), [&] {
            return std::fread(bytes.data(), 1, bytes.size(), stream);
        }));
    return bytes;
}

std::string TFileQueryGenerator::ReadDelimitedField(const std::string& leading,
                                                    const std::string& trailing, bool delimited)
{
    // Once a read has run into the end of the file, further delimited items are empty until a byte
    // range moves the stream back.
    if (std::feof(stream))
        return std::string();
    // If the leading text is not found, the search has used up the file, so this item and the
    // delimited ones straight after it are empty.
    if (!leading.empty() && !delimited && !SkipPastText(leading))
        return std::string();
    return ReadUntilText(trailing);
}

bool TFileQueryGenerator::SkipPastText(const std::string& text)
{
    StreamMatcher matcher(text);
    // getc returns an int so that EOF differs from a byte of value 255; the narrowing to char
    // waits until after that test.
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream))
        if (matcher.Feed(static_cast<char>(c)))
            return true;
    return false;
}

std::string TFileQueryGenerator::ReadUntilText(const std::string& text)
{
    std::string collected;
    // Only a first guess, capped at 65536 bytes, so that a short field of a large file does not
    // reserve the file's whole size.
    collected.reserve(static_cast<size_t>(std::min<int64_t>(fileSize, 1 << 16)));
    // No text behind the item means it takes everything left. The matcher could not handle an
    // empty text either.
    if (text.empty()) {
        for (int c = std::getc(stream); c != EOF; c = std::getc(stream))
            collected.push_back(static_cast<char>(c));
        return collected;
    }
    StreamMatcher matcher(text);
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
        collected.push_back(static_cast<char>(c));
        if (matcher.Feed(static_cast<char>(c))) {
            // The delimiter was collected with the value and is cut off again: "Ann, " with ", "
            // leaves "Ann". It stays consumed in the stream. If it never comes, the rest of the
            // file is the value.
            collected.resize(collected.size() - text.size());
            break;
        }
    }
    return collected;
}

// ---- Assignments -------------------------------------------------------------------------------

std::string TFileQueryGenerator::BuildArrayTag(int32_t rows, int32_t columns, const std::string& value,
                                               const std::string& rowDelimiter,
                                               const std::string& cellDelimiter)
{
    // This text serves the trace alone, so a quote in the value does no harm; the real array is
    // built in AssignNext. Zero numbers and empty texts are left out, but their separating blanks
    // remain.
    std::string tag("<@ARRAY ");
    if (rows != 0)
        tag += "ROWS=" + std::to_string(rows);
    tag += ' ';
    if (columns != 0)
        tag += "COLS=" + std::to_string(columns);
    tag += ' ';
    if (!value.empty())
        tag += "VALUE=\"" + value + "\"";
    tag += ' ';
    if (!rowDelimiter.empty())
        tag += "RDELIM=" + rowDelimiter;
    tag += ' ';
    if (!cellDelimiter.empty())
        tag += "CDELIM=" + cellDelimiter;
    tag += '>';
    return tag;
}

void TFileQueryGenerator::AssignNext(const std::string& value)
{
    const uint32_t count = variables.GetCount();
    if (count == 0)
        return;
    // Once every variable has had a value, later items replace the last one's.
    const uint32_t index = std::min(nextVariable, count - 1);
    // Stops at the count. With two variables and three items the indexes are 0, 1 and 1, so the
    // second variable ends up with the third item.
    if (nextVariable < count)
        ++nextVariable;
    const CText* variable = variables.GetAt(index);
    if (variable == nullptr)
        return;
    const std::string text = Str(*variable);
    size_t begin = 0;
    while (begin < text.size() && IsSpace(text[begin]))
        ++begin;
    size_t end = begin;
    // The first word is the variable's name, cut at the limit; the settings such as ROWS and SCOPE
    // are searched for in the whole text.
    while (end < text.size() && !IsSpace(text[end]) && end - begin < kVariableNameLimit)
        ++end;
    const std::string name = text.substr(begin, end - begin);
    if (name.empty())
        return;

    // The settings are looked up in a capitalised copy, so they may be written in either case,
    // while the name keeps its own spelling.
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const int32_t rows = NumberAfter(upper, "ROWS", 0);
    const int32_t columns = NumberAfter(upper, "COLS", 0);
    const std::string scope = WordAfter(upper, "SCOPE", "local");
    // One of the two numbers is enough to ask for an array. Without both, the value is stored as
    // plain text and any delimiters are ignored.
    if (rows == 0 && columns == 0) {
        AssignVariable(name, value, scope);
        return;
    }
    const std::string rowDelimiter = WordAfter(upper, "RDELIM", "");
    const std::string cellDelimiter = WordAfter(upper, "CDELIM", "");
    traceText = AssignmentTrace(name, BuildArrayTag(rows, columns, value, rowDelimiter, cellDelimiter),
                                scope, true);
    // What the file holds fills the cells as text: it is never read as
    // tags, and a quote in it ends nothing.
    const CText temporary = thread->MakeTempVariableName();
    CText reference;
    // The variable is set only when the array could be built; otherwise it keeps what it had.
    // SetVariableText is used here, unlike for file data, because the text stored is a reference
    // and not content.
    if (BuildArrayFromText(&reference, thread, temporary, thread->localKey, nullptr, rows, columns,
                           Text(value), Text(rowDelimiter), Text(cellDelimiter)))
        thread->Server()->SetVariableText(thread, Text(name), Text(scope), reference);
}

std::string TFileQueryGenerator::AssignmentTrace(const std::string& name, const std::string& value,
                                                 const std::string& scope, bool isArray)
{
    std::string trace = "<@ASSIGN ";
    if (!name.empty())
        trace += "NAME=" + name;
    trace += ' ';
    // An array value is a complete tag with quotes of its own, so no second pair is put around it.
    if (!value.empty())
        trace += isArray ? "VALUE=" + value : "VALUE=\"" + value + "\"";
    trace += ' ';
    if (!scope.empty())
        trace += "SCOPE=" + scope;
    trace += '>';
    return trace;
}

void TFileQueryGenerator::AssignVariable(const std::string& name, const std::string& value,
                                         const std::string& scope)
{
    // Each assignment replaces the trace, so GetText shows the last one of a read.
    traceText = AssignmentTrace(name, value, scope, false);
    // What a file holds is stored as it is: never taken for a reference to
    // another variable.
    thread->Server()->SetVariableData(thread, Text(name), Text(scope), value.data(),
                                      static_cast<uint32_t>(value.size()));
}

// ---- Execute ---------------------------------------------------------------------------------------

int16_t TFileQueryGenerator::WriteData(std::FILE* file)
{
    // Writing nothing counts as success; the caller has opened the file by then, so an empty file
    // can still result.
    if (content.empty())
        return 0;
    const size_t written = BlockTransfer(content.size(), [&] {
        return std::fwrite(content.data(), 1, content.size(), file);
    });
    // A short write, as on a full disk, is an error even though part of the data went out.
    return written == content.size() ? 0 : errnum::kDataSourceGeneral;
}

int16_t TFileQueryGenerator::Execute()
{
    // Generate sets no path when a switch refuses the action or the name is empty, so there is
    // nothing to act on.
    if (path.empty())
        return 0;
    switch (mode) {
    case kFileModeAppend: return WriteDirect("ab");
    case kFileModeWrite: return ReplaceFile();
    case kFileModeWriteNew: return WriteNew();
    case kFileModeDelete:
        // Generate has already found a regular file at this path, so a failure here is reported as
        // a permission error.
        if (std::remove(path.c_str()) != 0) {
            thread->ReportError(errnum::kFilePermission);
            return errnum::kDataSourceGeneral;
        }
        return 0;
    // Generate has already read the file and set the variables.
    case kFileModeRead: return 0;
    default: return errnum::kDataSourceGeneral;
    }
}

int16_t TFileQueryGenerator::WriteDirect(const char* openMode)
{
    return WriteAndClose(std::fopen(path.c_str(), openMode));
}

// Takes over the file and closes it on each way out. Null is accepted and reported as a failed
// open, so callers can pass on the result of fopen or fdopen unchecked.
int16_t TFileQueryGenerator::WriteAndClose(std::FILE* opened)
{
    FileHandle file(opened);
    if (!file) {
        thread->ReportError(errnum::kFileOpen);
        return errnum::kDataSourceGeneral;
    }
    const int16_t status = WriteData(file.get());
    // Buffered data may reach the disk only at the close, so a failed close fails the write. The
    // handle is released first, or its destructor would close the file a second time.
    return std::fclose(file.release()) == 0 ? status : errnum::kDataSourceGeneral;
}

int16_t TFileQueryGenerator::WriteNew()
{
    // Created exclusively: of two requests that both passed the check in
    // Generate only one creates the file, the other is told it exists.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        // The exclusive open also fails with EEXIST for a directory or a dangling link. Those are
        // reported as a failed open, not as an existing file.
        if (errno == EEXIST && IsRegularFile(path)) {
            const CText detail(Text(path));
            thread->ReportError(errnum::kFileExists, &detail);
        } else {
            thread->ReportError(errnum::kFileOpen);
        }
        return errnum::kDataSourceGeneral;
    }
    std::FILE* file = ::fdopen(descriptor, "wb");
    // Without a stream nobody owns the descriptor, so it is closed here. WriteAndClose then gets
    // null and reports the error.
    if (file == nullptr)
        ::close(descriptor);
    return WriteAndClose(file);
}

int16_t TFileQueryGenerator::ReplaceFile()
{
    // A regular file that is replaced gets its new contents in a temporary
    // file beside it, which then takes its place: a reader never sees half
    // a file. New files, links and what is no file are opened as named.
    struct stat existing {};
    // lstat looks at the link itself, so a link is written through and stays a link; renaming over
    // it would put a plain file in its place.
    if (::lstat(path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode))
        return WriteDirect("wb");
    // The temporary file lies in the same directory because a rename is atomic only within one
    // file system.
    std::string temporary = path + ".XXXXXX";
    // mkstemp writes the chosen name over the six X characters, so it needs the string's own
    // buffer. It creates the file for its owner alone, which is why the old file's mode is copied
    // next.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0)
        return WriteDirect("wb");  // a directory that takes no new files
    ::fchmod(descriptor, existing.st_mode & 07777);
    FileHandle file(::fdopen(descriptor, "wb"));
    if (!file) {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        thread->ReportError(errnum::kFileOpen);
        return errnum::kDataSourceGeneral;
    }
    int16_t status = WriteData(file.get());
    // The close comes before the rename, so that a failure to flush is noticed while the old file
    // is still in place.
    if (std::fclose(file.release()) != 0)
        status = errnum::kDataSourceGeneral;
    // Until this call succeeds the old file is untouched, and each earlier failure leaves it as it
    // was.
    if (status == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        thread->ReportError(errnum::kFileOpen);
        status = errnum::kDataSourceGeneral;
    }
    // After a failure the temporary file is still there and would stay behind in the directory.
    // After a successful rename its name no longer exists.
    if (status != 0)
        ::unlink(temporary.c_str());
    return status;
}

void TFileQueryGenerator::GetText(CText& text)
{
    switch (mode) {
    // A read shows its last assignment, not the template; the writing modes show the expanded
    // content.
    case kFileModeRead: text = Text(traceText + " (read from file: " + path + ")"); break;
    case kFileModeWrite: text = Text(content + " (write to file: " + path + ")"); break;
    case kFileModeAppend: text = Text(content + " (append to file: " + path + ")"); break;
    case kFileModeDelete: text = Text("delete: " + path); break;
    default: break;
    }
}
