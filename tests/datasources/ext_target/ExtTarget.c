/* A target library for External DLL actions, built in variants by the test
 * tree. ExtSrcExecuteQuery reads its values as:
 *   rows, columns, failing step ("execute", "fetch", "column" or empty),
 *   then one value per column.
 * Cell (r, c) is "<value c>@<row word>.<column word>" with the context
 * block's words as the call saw them. A failing "fetch" fails the second
 * row; a failing "column" fails the second column of the first row. A
 * failing step "hold" makes ExtSrcExecuteQuery wait, before it reads the
 * column values, until the test calls ExtTargetRelease (ExtTargetAwaitHold
 * returns once a call waits there).
 * The ExtTarget* functions let tests read what the library saw.
 *
 * Variants: EXT_TARGET_NO_ERROR_CODE leaves out ExtSrcErrorCode,
 * EXT_TARGET_NO_FETCH leaves out ExtSrcFetchNextRow, EXT_TARGET_REFUSE makes
 * ExtSrcConnect fail. */
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct {
    int32_t context;
    int32_t row;
    int32_t column;
    int32_t reserved1;
    int32_t reserved2;
} Context;

enum { kMaxColumns = 16, kValueSize = 256 };

static pthread_mutex_t seenLock = PTHREAD_MUTEX_INITIALIZER;
static int connects;
static int disconnects;
static int threadsDiffer;
static pthread_t callingThread;
static int haveCallingThread;
static char lastValues[1024];

static int rows;
static int columns;
static char failStep[16];
static char values[kMaxColumns][kValueSize];
static int rowsGiven;
static int columnsGiven;
static int32_t lastError;

static pthread_cond_t holdChanged = PTHREAD_COND_INITIALIZER;
static int holding;
static int released;

static void NoteThread(void)
{
    pthread_mutex_lock(&seenLock);
    if (!haveCallingThread) {
        callingThread = pthread_self();
        haveCallingThread = 1;
    } else if (!pthread_equal(callingThread, pthread_self())) {
        threadsDiffer = 1;
    }
    pthread_mutex_unlock(&seenLock);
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
    pthread_mutex_lock(&seenLock);
    ++connects;
    pthread_mutex_unlock(&seenLock);
    return 1;
#endif
}

EXPORT int32_t ExtSrcDisconnect(Context* context)
{
    (void)context;
    NoteThread();
    pthread_mutex_lock(&seenLock);
    ++disconnects;
    pthread_mutex_unlock(&seenLock);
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
    pthread_mutex_lock(&seenLock);
    if (strcmp(failStep, "hold") == 0) {
        holding = 1;
        pthread_cond_broadcast(&holdChanged);
        while (!released)
            pthread_cond_wait(&holdChanged, &seenLock);
        holding = 0;
        released = 0;
    }
    snprintf(lastValues, sizeof lastValues, "%s|%s|%s", rowText != NULL ? rowText : "(null)",
             columnText != NULL ? columnText : "(null)", fail != NULL ? fail : "(null)");
    for (int c = 0; c < columns; ++c) {
        const char* value = va_arg(arguments, const char*);
        Copy(values[c], kValueSize, value);
        size_t used = strlen(lastValues);
        snprintf(lastValues + used, sizeof lastValues - used, "|%s", value != NULL ? value : "(null)");
    }
    pthread_mutex_unlock(&seenLock);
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
    pthread_mutex_lock(&seenLock);
    int n = connects;
    pthread_mutex_unlock(&seenLock);
    return n;
}

EXPORT int ExtTargetDisconnects(void)
{
    pthread_mutex_lock(&seenLock);
    int n = disconnects;
    pthread_mutex_unlock(&seenLock);
    return n;
}

EXPORT int ExtTargetThreadsDiffer(void)
{
    pthread_mutex_lock(&seenLock);
    int n = threadsDiffer;
    pthread_mutex_unlock(&seenLock);
    return n;
}

/* The values of the last query, "|"-separated, nulls as "(null)". */
EXPORT void ExtTargetLastValues(char* out, size_t size)
{
    pthread_mutex_lock(&seenLock);
    snprintf(out, size, "%s", lastValues);
    pthread_mutex_unlock(&seenLock);
}

/* Returns once an ExtSrcExecuteQuery call waits in step "hold". */
EXPORT void ExtTargetAwaitHold(void)
{
    pthread_mutex_lock(&seenLock);
    while (!holding)
        pthread_cond_wait(&holdChanged, &seenLock);
    pthread_mutex_unlock(&seenLock);
}

/* Lets the waiting call go on. */
EXPORT void ExtTargetRelease(void)
{
    pthread_mutex_lock(&seenLock);
    released = 1;
    pthread_cond_broadcast(&holdChanged);
    pthread_mutex_unlock(&seenLock);
}
