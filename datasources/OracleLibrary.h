// The version 7 call-interface client library of the Oracle data source,
// loaded at run time and bound by name.
//
// The library's file is named by the environment variable ZARVO_OCI_LIBRARY
// (default "libociw32.so", found on the usual library path). It is loaded
// by the first data source that asks for it and stays loaded; a library
// that lacks any of the 18 entry points is released again at once and
// counts as not loaded, so the next data source tries anew.
//
// Threads: the process-wide binding is written only while loading or
// unloading, which the data sources do under the process-wide lock; a
// mutex keeps two loaders apart all the same. The entry points stay valid
// while the library stays loaded.
#pragma once

#include <cstdint>
#include <memory>

class SharedLibrary;

// The return code of a non-blocking call that has not finished yet.
constexpr int32_t kOciStillExecuting = -3123;
// The cursor's return codes of "no more rows" and "past the last column".
constexpr int32_t kOciNoMoreRows = 1403;
constexpr int32_t kOciNoSuchColumn = 1007;

// Sizes of the library's data areas.
constexpr uint32_t kOciLogonAreaSize = 64;
constexpr uint32_t kOciHostAreaSize = 256;
constexpr uint32_t kOciCursorAreaSize = 64;

// Whether a call's result (or a cursor's return code) is an error: every
// value but 0, 1403 and -3123.
bool IsOCIError(int32_t code);

// The 18 entry points with the arguments they are called with.
struct TOCIEntryPoints {
    using Logon = int (*)(unsigned char* lda, unsigned char* hda, const char* uid, int uidl,
                          const char* pswd, int pswdl, const char* conn, int connl, unsigned mode);
    using OnLogon = int (*)(unsigned char* lda);
    using OnCursor = int (*)(unsigned char* cda);
    using Open = int (*)(unsigned char* cda, unsigned char* lda, const char* dbn, int dbnl,
                         int arsize, const char* uid, int uidl);
    using Parse = int (*)(unsigned char* cda, const char* sql, int32_t sqll, int deferred,
                          uint32_t language);
    using Describe = int (*)(unsigned char* cda, int pos, int32_t* dbsize, int16_t* dbtype,
                             char* name, int32_t* namel, int32_t* dsize, int16_t* precision,
                             int16_t* scale, int16_t* nullok);
    using Define = int (*)(unsigned char* cda, int pos, unsigned char* buf, int bufl, int ftype,
                           int scale, int16_t* indp, const char* fmt, int fmtl, int fmtt,
                           uint16_t* rlen, uint16_t* rcode);
    using Bind = int (*)(unsigned char* cda, const char* sqlvar, int sqlvl, unsigned char* progv,
                         int progvl, int ftype, int scale, int16_t* indp, const char* fmt,
                         int fmtl, int fmtt);
    using ExecFetch = int (*)(unsigned char* cda, uint32_t rows, int cancel, int exact);
    using MessageText = int (*)(unsigned char* lda, int16_t rcode, char* buf, int bufsiz);

    Logon olog = nullptr;
    OnLogon ologof = nullptr;
    OnLogon obreak = nullptr;
    Open oopen = nullptr;
    OnCursor oclose = nullptr;
    Parse oparse = nullptr;
    OnCursor oexec = nullptr;
    Describe odescr = nullptr;
    Define odefin = nullptr;
    OnLogon ocom = nullptr;
    OnLogon orol = nullptr;
    MessageText oerhms = nullptr;
    OnCursor ofetch = nullptr;
    Bind obndrv = nullptr;
    ExecFetch oexfet = nullptr;
    OnLogon onbset = nullptr;
    OnLogon onbtst = nullptr;
    OnLogon onbclr = nullptr;
};

// One loaded copy of the library with its entry points; owns the loaded
// library and releases it when it goes.
class TOCILibrary {
public:
    TOCILibrary();
    ~TOCILibrary();
    TOCILibrary(const TOCILibrary&) = delete;
    TOCILibrary& operator=(const TOCILibrary&) = delete;

    // Loads the file at path and binds the 18 names in their order,
    // stopping at the first missing one; false (and nothing kept loaded)
    // when the file does not load or a name is missing. True at once when
    // already loaded.
    bool Load(const char* path);
    // Releases the library and clears every entry point.
    void Unload();
    bool IsLoaded() const { return library != nullptr; }
    // Valid while loaded.
    const TOCIEntryPoints& Entry() const { return entry; }

private:
    bool ResolveOCIEntryPoints();
    void ClearOCIEntryPoints() { entry = TOCIEntryPoints(); }

    std::unique_ptr<SharedLibrary> library;
    TOCIEntryPoints entry;
};

// ---- The process-wide binding of the data sources ----
// Loads the library named by ZARVO_OCI_LIBRARY unless it is loaded.
bool LoadOCILibrary();
void UnloadOCILibrary();
bool IsOCILoaded();
// The process-wide entry points; valid while IsOCILoaded().
const TOCIEntryPoints& OCI();
