// Where names from pages and requests may lead: the one confinement rule of
// base/PathConfinement.h applied with the roots the server's settings
// name. Used by the File action, mail attachments and command-line
// programs (the name with its meta tags expanded, and for files with
// absolutePathPrefix already joined by TQueryApplication::ResolveFilePath).
//
// The settings below are keys of the server stanza, read from the system
// scope. They are not configuration variables, so no page can change them
// (the system scope refuses names outside the configuration vocabulary).
//
// Runs on the request thread under the process-wide lock (the settings
// live in the variable stores).
#pragma once

#include <string>

#include "threads/Threads.h"

class TQueryThread;

// "false": file names are taken as given (the unconfined form).
inline constexpr char kConfineFilePathsSetting[] = "confineFilePaths";
// The directory programs run from (empty: the request's document directory).
inline constexpr char kProgramDirectorySetting[] = "programDirectory";
// host:port pairs a Java action may connect to, separated by commas or
// blanks (empty: the pair written in the application file).
inline constexpr char kJavaHostsSetting[] = "javaHosts";

enum class NameReach {
    Confined,  // path is the resolved name below the root
    Anywhere,  // the unconfined form: path is the name as given
    Refused,   // path is empty
};

// Files: below absolutePathPrefix (as ResolveFilePath reads it) or, when it
// is empty, the request's document directory; with confineFilePaths
// "false" anywhere (only a NUL byte is refused).
NameReach ConfineFileName(TQueryThread* thread, const std::string& name, std::string& path)
    REQUIRES(GetGlobalLock());
// Programs: below programDirectory or, when it is empty, the request's
// document directory; always confined.
NameReach ConfineProgramName(TQueryThread* thread, const std::string& name, std::string& path)
    REQUIRES(GetGlobalLock());
// The system-scope text of a server setting; empty when it is not set.
std::string ServerSetting(TQueryThread* thread, const char* name) REQUIRES(GetGlobalLock());
