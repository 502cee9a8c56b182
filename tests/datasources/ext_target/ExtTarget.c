/* A target library for External DLL actions, built in variants by the test
 * tree. ExtSrcExecuteQuery reads its values as:
 *   rows, columns, failing step ("execute", "fetch", "column" or empty),
 *   then one value per column.
 * Cell (r, c) is "<value c>@<row word>.<column word>" with the context
 * block's words as the call saw them. A failing "fetch" fails the second
 * row; a failing "column" fails the second column of the first row. A
 * failing step "hold" makes ExtSrcExecuteQuery wait, before it reads the
 * column values, until the test calls ExtTargetRelease (ExtTargetAwaitHold
 * returns once a call waits there). A failing step "crash" makes the second
 * column of the first row write through a null pointer; "stall" makes
 * ExtSrcExecuteQuery never return.
 * The ExtTarget* functions let tests read what the library saw. The library
 * runs in the External DLL host process while the test reads it from its
 * own: what they share lives in the file named by ZARVO_EXT_TARGET_STATE
 * (mapped by both, with process-shared locks); without it, in this process.
 *
 * Variants: EXT_TARGET_NO_ERROR_CODE leaves out ExtSrcErrorCode,
 * EXT_TARGET_NO_FETCH leaves out ExtSrcFetchNextRow, EXT_TARGET_REFUSE makes
 * ExtSrcConnect fail. */
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct {
    int32_t context;
    int32_t row;
    int32_t column;
    int32_t reserved1;
    int32_t reserved2;
} Context;

enum { kMaxColumns = 16, kValueSize = 256 };

/* What the tests read, and the hold handshake. */
typedef struct {
    pthread_mutex_t lock;
    pthread_cond_t holdChanged;
    int connects;
    int disconnects;
    int threadsDiffer;
    long callingThread;
    long callingProcess;
    int haveCallingThread;
    char lastValues[1024];
    int holding;
    int released;
} Seen;

static Seen* seen;
static pthread_once_t seenOnce = PTHREAD_ONCE_INIT;

/* The calls' own state, in the process that makes them. */
static int rows;
static int columns;
static char failStep[16];
static char values[kMaxColumns][kValueSize];
static int rowsGiven;
static int columnsGiven;
static int32_t lastError;

static void InitSeen(Seen* fresh, int shared)
{
    pthread_mutexattr_t mutexAttributes;
    pthread_condattr_t condAttributes;
    pthread_mutexattr_init(&mutexAttributes);
    pthread_condattr_init(&condAttributes);
    if (shared) {
        pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
        pthread_condattr_setpshared(&condAttributes, PTHREAD_PROCESS_SHARED);
    }
    pthread_mutex_init(&fresh->lock, &mutexAttributes);
    pthread_cond_init(&fresh->holdChanged, &condAttributes);
    pthread_mutexattr_destroy(&mutexAttributes);
    pthread_condattr_destroy(&condAttributes);
}

/* The first process to map the file sizes and initialises it, under a lock
 * of the file. */
static void MapSeen(void)
{
    const char* path = getenv("ZARVO_EXT_TARGET_STATE");
    int fd = path != NULL && *path != '\0' ? open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (fd >= 0) {
        struct stat status;
        flock(fd, LOCK_EX);
        if (fstat(fd, &status) == 0) {
            const int fresh = status.st_size == 0;
            if (!fresh || ftruncate(fd, sizeof(Seen)) == 0) {
                void* mapped = mmap(NULL, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                if (mapped != MAP_FAILED) {
                    seen = mapped;
                    if (fresh)
                        InitSeen(seen, 1);
                }
            }
        }
        flock(fd, LOCK_UN);
        close(fd);
    }
    if (seen == NULL) {
        seen = calloc(1, sizeof(Seen));
        InitSeen(seen, 0);
    }
}

static Seen* Lock(void)
{
    pthread_once(&seenOnce, MapSeen);
    pthread_mutex_lock(&seen->lock);
    return seen;
}

static void Unlock(Seen* s)
{
    pthread_mutex_unlock(&s->lock);
}

/* Every call a process makes comes from one thread of it; each host process
 * (each data source) has its own. */
static void NoteThread(void)
{
    const long self = (long)syscall(SYS_gettid);
    Seen* s = Lock();
    if (!s->haveCallingThread || s->callingProcess != (long)getpid()) {
        s->callingThread = self;
        s->callingProcess = (long)getpid();
        s->haveCallingThread = 1;
    } else if (s->callingThread != self) {
        s->threadsDiffer = 1;
    }
    Unlock(s);
}

static void Copy(char* to, size_t size, const char* from)
{
    snprintf(to, size, "%s", from != NULL ? from : "");
}

EXPORT int32_t ExtSrcConnect(Context* context)
{
    (void)context;
    NoteThread();
#ifdef EXT_TARGET_REFUSE
    lastError = 7;
    return -1;
#else
    Seen* s = Lock();
    ++s->connects;
    Unlock(s);
    return 1;
#endif
}

EXPORT int32_t ExtSrcDisconnect(Context* context)
{
    (void)context;
    NoteThread();
    Seen* s = Lock();
    ++s->disconnects;
    Unlock(s);
    return 0;
}

EXPORT int32_t ExtSrcExecuteQuery(Context* context, ...)
{
    (void)context;
    NoteThread();
    va_list arguments;
    va_start(arguments, context);
    const char* rowText = va_arg(arguments, const char*);
    const char* columnText = va_arg(arguments, const char*);
    const char* fail = va_arg(arguments, const char*);
    rows = rowText != NULL ? atoi(rowText) : 0;
    columns = columnText != NULL ? atoi(columnText) : 0;
    if (columns > kMaxColumns)
        columns = kMaxColumns;
    Copy(failStep, sizeof failStep, fail);
    if (strcmp(failStep, "stall") == 0)
        for (;;)
            pause();
    Seen* s = Lock();
    if (strcmp(failStep, "hold") == 0) {
        s->holding = 1;
        pthread_cond_broadcast(&s->holdChanged);
        while (!s->released)
            pthread_cond_wait(&s->holdChanged, &s->lock);
        s->holding = 0;
        s->released = 0;
    }
    snprintf(s->lastValues, sizeof s->lastValues, "%s|%s|%s", rowText != NULL ? rowText : "(null)",
             columnText != NULL ? columnText : "(null)", fail != NULL ? fail : "(null)");
    for (int c = 0; c < columns; ++c) {
        const char* value = va_arg(arguments, const char*);
        Copy(values[c], kValueSize, value);
        size_t used = strlen(s->lastValues);
        snprintf(s->lastValues + used, sizeof s->lastValues - used, "|%s", value != NULL ? value : "(null)");
    }
    Unlock(s);
    va_end(arguments);
    rowsGiven = 0;
    if (strcmp(failStep, "execute") == 0) {
        lastError = 42;
        return -7;
    }
    return columns;
}

#ifndef EXT_TARGET_NO_FETCH
EXPORT int32_t ExtSrcFetchNextRow(Context* context)
{
    (void)context;
    NoteThread();
    if (rowsGiven >= rows)
        return -2;
    if (rowsGiven == 1 && strcmp(failStep, "fetch") == 0) {
        lastError = 43;
        return -5;
    }
    ++rowsGiven;
    columnsGiven = 0;
    return 0;
}
#endif

EXPORT int32_t ExtSrcGetNextColumn(Context* context, char* buffer, uint32_t size, int32_t* length)
{
    NoteThread();
    if (columnsGiven == 1 && strcmp(failStep, "column") == 0) {
        lastError = 44;
        return -1;
    }
    if (columnsGiven == 1 && strcmp(failStep, "crash") == 0) {
        volatile int* volatile nowhere = NULL;
        *nowhere = 1;
    }
    int written = snprintf(buffer, size, "%s@%d.%d", values[columnsGiven], (int)context->row,
                           (int)context->column);
    if (written >= (int)size)
        written = (int)size - 1;
    *length = written + 1;
    ++columnsGiven;
    return 0;
}

#ifndef EXT_TARGET_NO_ERROR_CODE
EXPORT int32_t ExtSrcErrorCode(Context* context)
{
    (void)context;
    NoteThread();
    return lastError;
}
#endif

/* What the tests read. */
EXPORT int ExtTargetConnects(void)
{
    Seen* s = Lock();
    int n = s->connects;
    Unlock(s);
    return n;
}

EXPORT int ExtTargetDisconnects(void)
{
    Seen* s = Lock();
    int n = s->disconnects;
    Unlock(s);
    return n;
}

EXPORT int ExtTargetThreadsDiffer(void)
{
    Seen* s = Lock();
    int n = s->threadsDiffer;
    Unlock(s);
    return n;
}

/* The values of the last query, "|"-separated, nulls as "(null)". */
EXPORT void ExtTargetLastValues(char* out, size_t size)
{
    Seen* s = Lock();
    snprintf(out, size, "%s", s->lastValues);
    Unlock(s);
}

/* Returns once an ExtSrcExecuteQuery call waits in step "hold". */
EXPORT void ExtTargetAwaitHold(void)
{
    Seen* s = Lock();
    while (!s->holding)
        pthread_cond_wait(&s->holdChanged, &s->lock);
    Unlock(s);
}

/* Lets the waiting call go on. */
EXPORT void ExtTargetRelease(void)
{
    Seen* s = Lock();
    s->released = 1;
    pthread_cond_broadcast(&s->holdChanged);
    Unlock(s);
}
