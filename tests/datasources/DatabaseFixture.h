// A tag-request fixture run once per test database (odbctest::Databases()).
// Its SetUp skips the test when the database is not available; a derived
// SetUp calls it first and returns when IsSkipped().
#pragma once

#include <gtest/gtest.h>

#include "tests/datasources/OdbcTestDatabases.h"
#include "tests/metatags/TagRequest.h"

namespace odbctest {

class DatabaseFixture : public tagrequest::TagRequest, public ::testing::WithParamInterface<Database> {
protected:
    void SetUp() override
    {
        tagrequest::TagRequest::SetUp();
        PrepareOdbcConfig();
        db = GetParam();
        if (db.isPostgres && !HavePostgres())
            GTEST_SKIP() << kPostgresSkipReason;
    }

    Database db;
};

}  // namespace odbctest
