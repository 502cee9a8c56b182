// The array result convention shared by the array-valued tags: the result is
// a temporary local array and the output its reference, or its table when the
// output is shown.
#include <gtest/gtest.h>

#include <memory>

#include "TagRequest.h"
#include "base/ErrorNumbers.h"
#include "metatags/ArrayResult.h"
#include "variables/Variable.h"
#include "variables/VariableReferences.h"
#include "variables/VariableStore.h"

namespace {

using namespace tagrequest;

class ArrayResult : public TagRequest {};

TEST_F(ArrayResult, FilledCellsAreReachedThroughTheReferenceOutput)
{
    std::unique_ptr<Variable> copy;
    // The array is created in its final size of one row and two columns; the cells are filled
    // afterwards through the copy.
    ASSERT_TRUE(CreateResultArray(&request, 1, 2, &copy));
    EXPECT_TRUE(SetResultCell(&request, copy.get(), 1, 1, "a", 1));
    EXPECT_TRUE(SetResultCell(&request, copy.get(), 1, 2, "bc", 2));

    CText out;
    // The flag starts as true, so a call that cleared it would be noticed.
    bool htmlEncode = true;
    FinishArrayResult(&request, nullptr, *copy, &out, &htmlEncode, false);
    EXPECT_TRUE(htmlEncode);
    // Reading through the reference and not through the copy shows that the cells reached the
    // stored array.
    std::unique_ptr<Variable> found = request.ParseVariableReference(out);
    ASSERT_NE(nullptr, found);
    ASSERT_TRUE(IsArray(found.get()));
    const auto* array = static_cast<const Array*>(found.get());
    EXPECT_EQ(std::string("bc"), std::string(array->GetCellData(1, 2), array->GetCellLength(1, 2)));
    // Two results of one request never share a name.
    std::unique_ptr<Variable> second;
    // The first result is still in place, so its name is taken when the second is made.
    ASSERT_TRUE(CreateResultArray(&request, 0, 0, &second));
    EXPECT_NE(Str(CText(copy->Name().GetString())), Str(CText(second->Name().GetString())));
}

TEST_F(ArrayResult, CellOutsideTheGridIsReportedWithItsPlace)
{
    std::unique_ptr<Variable> copy;
    ASSERT_TRUE(CreateResultArray(&request, 1, 1, &copy));
    EXPECT_FALSE(SetResultCell(&request, copy.get(), 2, 1, "x", 1));
    // Taking this error clears the way for the next check, which expects exactly one.
    EXPECT_EQ(std::vector<int32_t>{errnum::kSubscriptRange}, TakeErrors(request));
    EXPECT_FALSE(SetResultCell(&request, copy.get(), 1, 5, "x", 1));
    // Row 1 is valid and column 5 is not, yet the detail gives both, so the cell can be found.
    EXPECT_EQ("row = 1 col = 5", TakeOnlyErrorDetail(request));
}

TEST_F(ArrayResult, ShownOutputIsTheTableAndDropsHtmlEncoding)
{
    // This array belongs to no scope, and its table shows neither of its names.
    Array built("ignored", "ignored", nullptr, 1, 1);
    built.SetCellData(1, 1, "cell", 4);
    CText out;
    bool htmlEncode = true;
    ASSERT_TRUE(StoreArrayResult(&request, nullptr, built, &out, &htmlEncode, true));
    // The table is already markup, and encoding it later would show its tags as text.
    EXPECT_FALSE(htmlEncode);
    EXPECT_NE(std::string::npos, Str(out).find("cell"));
    EXPECT_FALSE(IsVariableReference(out));
}

}  // namespace
