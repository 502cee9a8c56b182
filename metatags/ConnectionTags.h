// @CONNECTIONS and @DATASOURCESTATUS: the connection cache's tables of open
// connections and of data-source statistics, handed back as array results
// (metatags/ArrayResult.h). TYPE filters by the DBMS name and DNS by the data
// source name (letter case ignored); without a match the table holds only
// its column names, and with nothing cached at all the output is empty.
// Handlers of the tag table (MetaTagHandler.h).
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool ConnectionsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool DataSourceStatusTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                         bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
