/*
 * Answers tags about the running request and its server by writing text to out and returning
 * whether the tag was handled. Most public handlers are thin: they pick a part or a field and pass
 * it to a shared helper that reads the call stack, the current file or the application registry.
 * Missing information mostly gives empty output with a true result, while false is kept for a
 * declined mode, an absent call stack, a refused privilege or a failed reload. The administrative
 * handlers must pass HoldsConfigPrivilege before they touch the server.
 */
#include "metatags/EnvironmentTags.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "appfiles/QueryAction.h"
#include "appfiles/ZarvoFile.h"
#include "base/ConfigFile.h"
#include "base/ErrorNumbers.h"
#include "metatags/ArrayResult.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "platform/Random.h"
#include "server/QueryApplication.h"
#include "server/QueryCallStack.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

// ClassFilePart tells only Directory from the rest, so FullName would act there like NameOnly; its
// callers do not pass it.
enum class FilePart { FullName, Directory, NameOnly };

void AssignString(CText* out, const std::string& text)
{
    out->AssignBytes(text.data(), static_cast<uint32_t>(text.size()));
}

// name with the first occurrence of directory taken out (exact bytes); a
// name that does not hold it stays whole.
void AssignWithoutDirectory(CText* out, const CText& name, const CText& directory)
{
    std::string text(name.GetString(), name.GetCharCount());
    const std::string_view cut(directory.GetString(), directory.GetCharCount());
    if (!cut.empty()) {
        // The directory is searched for anywhere in the name, not just at the start, and removed
        // once. "/web/shop/page" without "/web/shop/" gives "page", while "a/a/b" without "a/"
        // gives "a/b".
        const size_t at = text.find(cut);
        if (at != std::string::npos)
            text.erase(at, cut.size());
    }
    AssignString(out, text);
}

TZarvoFile* FileOfFrame(const CallFrame& frame)
{
    // A file held by the frame takes precedence over its plain file pointer. Both may be null, so
    // callers test the result.
    return frame.heldFile != nullptr ? frame.heldFile : frame.file;
}

bool ApplicationFileTag(FilePart part, CText* out, TQueryThread* thread)
{
    out->Empty();
    const TQueryCallStack* stack = thread->callStack.get();
    // Without a stack the tag is not handled. A stack that holds no application file is different:
    // the loop runs out and the tag gives empty text with true.
    if (stack == nullptr)
        return false;
    // Class-file methods run in frames of their own above the page that
    // called them; the page's file is the answer.
    for (int32_t i = stack->GetDepth(); i >= 0; --i) {
        const CallFrame& frame = stack->FrameAt(i);
        const TZarvoFile* file = FileOfFrame(frame);
        if (file == nullptr || file->GetKind() != kFileKindApplication)
            continue;
        // Name and directory come from the frame, not from the file object, which serves only to
        // tell the file's kind.
        if (part == FilePart::FullName)
            out->AssignText(frame.fileName);
        else if (part == FilePart::Directory)
            out->AssignText(frame.filePath);
        else
            AssignWithoutDirectory(out, frame.fileName, frame.filePath);
        break;
    }
    return true;
}

// Looks only at the current file and does not walk the stack as ApplicationFileTag does, so a page
// gives empty text even when class code lies below it in the stack.
bool ClassFilePart(FilePart part, CText* out, TQueryThread* thread)
{
    out->Empty();
    const TZarvoFile* file = thread->GetCurrentAppFile();
    if (file == nullptr || file->GetKind() != kFileKindClass)
        return true;
    CText directory;
    thread->GetCurrentAppFilePath(directory);
    if (part == FilePart::Directory) {
        out->AssignText(directory);
        return true;
    }
    CText name;
    thread->GetCurrentAppFileName(name);
    AssignWithoutDirectory(out, name, directory);
    return true;
}

enum class AppField { Path, Name, Key };

// Serves the three registered-application tags. Both encoding flags are cleared before anything
// else, so the early returns with empty text leave them off as well.
bool RegisteredAppField(AppField field, CText* out, bool* htmlEncode, bool* sqlEncode,
                        TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    *htmlEncode = false;
    *sqlEncode = false;
    out->Empty();
    TQueryApplication* app = thread->Server();
    if (app == nullptr)
        return true;
    CText path, name, key;
    // All three values are fetched in one call and the field picks one. An unknown key leaves the
    // output empty and still counts as handled.
    if (!app->appRegistry.GetAppInfo(thread->applicationKey, &path, &name, &key))
        return true;
    out->AssignText(field == AppField::Path ? path : field == AppField::Name ? name : key);
    return true;
}

// The configuration privilege of the administrative tags; its refusal is
// reported on the request.
bool HoldsConfigPrivilege(TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    TQueryApplication* app = thread->Server();
    // A missing server counts as a refusal. Callers rely on this: after a true result they use
    // thread->Server() without testing it again.
    if (app != nullptr && app->HasConfigPrivilege(thread))
        return true;
    const CText detail("Insufficient security privileges");
    thread->ReportError(errnum::kInvalidPassword, &detail);
    return false;
}

// The directory temporary names go to: TMPDIR when it names a directory.
std::string TemporaryDirectory()
{
    const char* fromEnvironment = std::getenv("TMPDIR");
    struct stat info {};
    // The checks run from cheap to costly, and stat is reached only with a non-empty path. A
    // TMPDIR that names a plain file falls through to /tmp, while a symbolic link to a directory
    // is accepted because stat follows links.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0' &&
        ::stat(fromEnvironment, &info) == 0 && S_ISDIR(info.st_mode))
        return fromEnvironment;
    return "/tmp";
}

// A name in directory that no file has now; random, so that another
// process cannot foresee it.
std::string NewTemporaryName(const std::string& directory)
{
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[12];
        // If no random bytes can be had, the result is empty; no predictable name is made up in
        // their place.
        if (!platform::FillRandom(bytes, sizeof bytes))
            return std::string();
        name = directory;
        // A separator is added only when needed, so "/tmp" and "/tmp/" both lead to names starting
        // "/tmp/file".
        if (name.empty() || name.back() != '/')
            name += '/';
        name += "file";
        // Each of the 12 bytes becomes one character, so the last part of the name has 16 with
        // "file". The array size counts the terminator, hence the minus one, which leaves 62
        // choices: byte 200 gives 200 % 62 = 14, the letter "o".
        for (unsigned char byte : bytes)
            name += kLetters[byte % (sizeof kLetters - 1)];
        struct stat info {};
        // lstat does not follow links, so a symbolic link whose target is gone still counts as a
        // name in use and leads to another attempt.
        if (::lstat(name.c_str(), &info) != 0)
            return name;
    }
    // After 100 names that were all taken the search gives up with an empty string, so the loop
    // cannot run forever.
    return std::string();
}

}  // namespace

bool AppFileTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    return ApplicationFileTag(FilePart::FullName, out, thread);
}

bool AppFilePathTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*,
                    TQueryThread* thread)
{
    return ApplicationFileTag(FilePart::Directory, out, thread);
}

bool AppFileNameTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*,
                    TQueryThread* thread)
{
    return ApplicationFileTag(FilePart::NameOnly, out, thread);
}

bool ClassFileTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    return ClassFilePart(FilePart::NameOnly, out, thread);
}

bool ClassFilePathTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*,
                      TQueryThread* thread)
{
    return ClassFilePart(FilePart::Directory, out, thread);
}

bool CurrentActionTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*,
                      TQueryThread* thread)
{
    out->Empty();
    if (const TQuerySpecification* action = thread->GetCurrentAction())
        action->GetName(*out);
    return true;
}

bool AppPathTag(uint8_t, CText* out, CTagIterator*, bool* htmlEncode, bool*, bool* sqlEncode,
                TQueryThread* thread)
{
    return RegisteredAppField(AppField::Path, out, htmlEncode, sqlEncode, thread);
}

bool AppNameTag(uint8_t, CText* out, CTagIterator*, bool* htmlEncode, bool*, bool* sqlEncode,
                TQueryThread* thread)
{
    return RegisteredAppField(AppField::Name, out, htmlEncode, sqlEncode, thread);
}

bool AppKeyTag(uint8_t, CText* out, CTagIterator*, bool* htmlEncode, bool*, bool* sqlEncode,
               TQueryThread* thread)
{
    return RegisteredAppField(AppField::Key, out, htmlEncode, sqlEncode, thread);
}

bool VersionTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    out->Empty();
    // Without a server the text stays empty and the tag is still handled; PlatformTag follows the
    // same rule.
    if (TQueryApplication* app = thread->Server())
        app->GetVersionText(*out);
    return true;
}

bool PlatformTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    out->Empty();
    if (TQueryApplication* app = thread->Server())
        app->GetPlatformText(*out);
    return true;
}

bool DomainTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    thread->GetDomain(*out);
    return true;
}

bool WebRootTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    out->Empty();
    out->AssignString(thread->GetDocumentDirectory());
    return true;
}

bool TmpFileNameTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
                    TQueryThread*)
{
    if (mode != kExpandNormal)
        return false;
    // When no name could be made the output is empty, yet the tag counts as handled, so a page has
    // to test for empty text.
    AssignString(out, NewTemporaryName(TemporaryDirectory()));
    return true;
}

bool ConfigPathTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    // The output is cleared before the privilege check, so a refusal leaves no text in it.
    out->Empty();
    if (!HoldsConfigPrivilege(thread))
        return false;
    char directory[1024];
    // If the directory cannot be determined, the tag is still handled and gives empty text.
    if (GetInstallDirectory(directory, sizeof directory))
        out->AssignString(directory);
    return true;
}

bool ReloadConfigTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
                     TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    if (!HoldsConfigPrivilege(thread))
        return false;
    // The reload's own result decides whether the tag is handled.
    return thread->Server()->ReloadConfiguration(thread);
}

bool PurgeCacheTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                   TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    CText path, types;
    tag->GetAttribute(&AttributeKeyword(kAttrPATH), 1, &path, true);
    tag->GetAttribute(&AttributeKeyword(kAttrTYPES), 2, &types, true);
    // An absent TYPES and one written as empty mean the same. The default is set on the raw text,
    // before expansion.
    if (types.IsEmpty())
        types.AssignString("ALL");
    // Both values go to the server's cache and not into the page, so they are expanded without
    // HTML or SQL encoding.
    thread->ExpandMetaTags(&path, kExpandToEnd, mode, false, false, false);
    thread->ExpandMetaTags(&types, kExpandToEnd, mode, false, false, false);
    if (!HoldsConfigPrivilege(thread))
        return false;
    thread->Server()->PurgeCache(thread, path, types);
    return true;
}
