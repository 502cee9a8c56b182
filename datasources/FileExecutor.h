// TFileQueryGenerator: the executor of one run of a File action
// (appfiles/FileAction.h). It needs no data source and yields no rows.
//
//   read ('r')                 Generate opens the file, walks the expanded
//                              read template and assigns each value read to
//                              the next variable the action names.
//   write, append, write-new   Generate resolves and checks the path;
//   ('w', 'a', 'e')            Execute writes the expanded data.
//   delete ('d')               Generate checks the file exists; Execute
//                              removes it.
//
// The name resolves by ConfineFileName (datasources/FileRoots.h): below
// absolutePathPrefix or the document directory, a name that leaves it
// (a ".." step, a link, a NUL byte) reported as -302 with the name; only
// with confineFilePaths "false" is it taken as given (NormalizePath).
//
// Failures are reported on the request (TQueryThread::ReportError); the
// action loop then skips Execute. Everything runs on the request thread
// under the process-wide lock, which only a single transfer of more than
// kLockFreeTransfer bytes gives up for its duration.
//
// Ownership: the executor owns its copies of the texts and the stream while
// it is open (only inside Generate for reading, inside Execute for
// writing); the thread and the action outlive it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "appfiles/FileAction.h"
#include "base/Text.h"
#include "datasources/QueryGenerator.h"
#include "threads/Threads.h"

class TFileQueryGenerator : public TQueryGenerator {
public:
    // Transfers longer than this give up the process-wide lock.
    static constexpr uint32_t kLockFreeTransfer = 1000;

    TFileQueryGenerator(TQueryThread* thread, TFileQuerySpecification* action, TDataSource* source);

    void Generate() override REQUIRES(GetGlobalLock());
    // 0, or -101 for a failed open (reported as -303), a failed removal
    // (reported as -302), a short write or an unknown mode.
    int16_t Execute() override REQUIRES(GetGlobalLock());
    // 'r' the last assignment tag and the path; 'w', 'a' the data and the
    // path; 'd' the path; otherwise text is left as it is.
    void GetText(CText& text) override;

    // The unconfined form only. Windows-style names made usable here:
    // every '\' becomes '/'. A name
    // with a drive (':') is kept; "./x" and "x" go below base, as does
    // "../x" (which then climbs from there); "/x" stays. base is a
    // directory ending in '/'.
    static std::string NormalizePath(const std::string& path, const std::string& base);
    // The directory of the server's own program, ending in '/'.
    static std::string ProgramDirectory();
    // The byte range an item of the read template names ("%ld.%ld",
    // "%ld.$", "$.%ld" with n <= 0, given the text after the '%'), for a
    // file of fileSize bytes; false when it names none.
    static bool ParseByteRange(const char* text, int64_t fileSize, int64_t& start, int64_t& count);
    // The <@ARRAY> tag of rows, columns, the value (in double quotes) and
    // the delimiters; 0 and empty settings are left out.
    static std::string BuildArrayTag(int32_t rows, int32_t columns, const std::string& value,
                                     const std::string& rowDelimiter,
                                     const std::string& cellDelimiter);

private:
    // Steps of Generate after the switch test; false ends it.
    bool ResolvePath() REQUIRES(GetGlobalLock());
    void ReadFile() REQUIRES(GetGlobalLock());
    void WalkTemplate() REQUIRES(GetGlobalLock());
    std::string ReadByteRange(int64_t start, int64_t count);
    std::string ReadDelimitedField(const std::string& leading, const std::string& trailing,
                                   bool delimited);
    bool SkipPastText(const std::string& text);
    std::string ReadUntilText(const std::string& text);
    void AssignNext(const std::string& value) REQUIRES(GetGlobalLock());
    void AssignVariable(const std::string& name, const std::string& value, const std::string& scope)
        REQUIRES(GetGlobalLock());
    static std::string AssignmentTrace(const std::string& name, const std::string& value,
                                       const std::string& scope, bool isArray);
    int16_t WriteData(std::FILE* file);
    // Opens path with openMode and writes the data; -303 is reported when
    // it does not open.
    int16_t WriteDirect(const char* openMode) REQUIRES(GetGlobalLock());
    // Write: an existing regular file is replaced through a temporary file
    // and a rename.
    int16_t ReplaceFile() REQUIRES(GetGlobalLock());
    // Writes the data to a file just opened (null: -303 reported) and
    // closes it.
    int16_t WriteAndClose(std::FILE* opened) REQUIRES(GetGlobalLock());
    // Write-new: the file is created exclusively, so an existing one
    // (however recent) is reported as -305 and left alone.
    int16_t WriteNew() REQUIRES(GetGlobalLock());

    TFileQuerySpecification* fileAction;
    std::string path;
    char mode = 0;
    std::string content;
    std::string traceText;
    std::FILE* stream = nullptr;  // borrowed from the RAII holder in ReadFile
    int64_t fileSize = 0;
    CArgumentArray variables;
    uint32_t nextVariable = 0;
};
