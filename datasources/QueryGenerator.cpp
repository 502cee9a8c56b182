// The executor base, the embedded transaction state, and the server
// object's executor factory.

#include "datasources/QueryGenerator.h"

#include "appfiles/QueryAction.h"
#include "datasources/DataSource.h"
#include "datasources/Transaction.h"
#include "server/QueryApplication.h"

int16_t TQueryGenerator::Execute()
{
    return kDsGeneralError;
}

Array* TQueryGenerator::FetchResults(Array* results)
{
    // Without a data source there is nothing to fetch, and the caller gets its array back as it
    // was.
    if (dataSource == nullptr)
        return results;
    // The array has to be lent before the fetch that fills it, and taken back afterwards so that
    // the data source no longer holds it.
    dataSource->LendResults(results);
    dataSource->FetchResults();
    return dataSource->TakeBackResults();
}

void TQueryGenerator::SplitText(const CText& source, CText& left, CText& right, char separator,
                                bool fromLeft)
{
    // Emptying comes before source is read, so source must not be the same object as left or
    // right.
    left.Empty();
    right.Empty();
    const uint32_t count = source.GetCharCount();
    if (count == 0)
        return;
    const char* text = source.GetString();
    if (fromLeft) {
        left = source;
        // Starting at 1 keeps a leading separator in the left part: ".a.b" splits into ".a" and
        // "b". The scan from the right does reach index 0.
        for (uint32_t i = 1; i < count; ++i) {
            if (text[i] == separator) {
                left.AssignBytes(text, i);
                right.AssignBytes(text + i + 1, count - i - 1);
                return;
            }
        }
        return;
    }
    right = source;
    for (uint32_t i = count; i-- > 0;) {
        if (text[i] == separator) {
            left.AssignBytes(text, i);
            right.AssignBytes(text + i + 1, count - i - 1);
            return;
        }
    }
}

bool TTransaction::Begin(uint8_t exclusiveMode, uint32_t isolationCode)
{
    // Transactions do not nest: a second Begin fails and leaves the running one's settings alone.
    if (active != 0)
        return false;
    exclusive = exclusiveMode;
    isolation = isolationCode;
    active = 1;
    return true;
}

bool TTransaction::End()
{
    if (active == 0)
        return false;
    active = 0;
    isolation = 0;
    exclusive = 1;
    return true;
}
