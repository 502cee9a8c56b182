// @CHOICELIST.

#include "metatags/ChoiceListTag.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/EncodeDecode.h"
#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"
#include "variables/VariableLookup.h"

namespace {

// A cursor over the data cells of one array, row by row; over no array it
// has no cells.
class ArrayIterator {
public:
    // Borrows the array, so the array has to outlive the cursor. The last row and column are read
    // once here; for null both become 0, which makes HasMore false from the start.
    explicit ArrayIterator(const Array* array)
        : m_array(array),
          m_lastRow(array != nullptr ? array->GetLastRow() : 0),
          m_lastCol(array != nullptr ? array->GetLastCol() : 0)
    {
    }
    // The column test covers an array that has rows but no columns: without it the cursor would
    // offer a cell in column 1 for each row, although no such column exists.
    bool HasMore() const { return m_row <= m_lastRow && m_lastCol > 0; }
    // Gives a copy of the cell's bytes and does not move the cursor, so a caller may keep the text
    // after calling Next. Over no array it gives an empty text.
    CText Current() const
    {
        CText text;
        if (m_array != nullptr)
            text.AssignBytes(m_array->GetCellData(m_row, m_col),
                             m_array->GetCellLength(m_row, m_col));
        return text;
    }
    // Columns run fastest: a 2 x 3 array is visited as (1,1), (1,2), (1,3), (2,1), (2,2), (2,3),
    // and the next step puts m_row at 3, which ends HasMore.
    void Next()
    {
        if (++m_col > m_lastCol) {
            m_col = 1;
            ++m_row;
        }
    }
    int32_t Row() const { return m_row; }

private:
    const Array* m_array;
    int32_t m_lastRow;
    int32_t m_lastCol;
    int32_t m_row = 1;
    int32_t m_col = 1;
};

// One cell of the radio grid.
struct ChoiceOption {
    CText optionText;
    CText valueText;
    bool checked = false;
};

// An attribute argument that may name an array: the copy of the array its
// reference text names, or null for plain text.
struct ArrayArgument {
    // The expanded attribute text. It is kept even when it names an array, because later code
    // tests it for being empty and uses it as the selection when there is no array.
    CText text;
    std::unique_ptr<Variable> variable;
    const Array* AsArray() const
    {
        // Plain text leaves the pointer null, so this depends on IsArray accepting null. The cast
        // is made only after that test has passed.
        return IsArray(variable.get()) ? static_cast<const Array*>(variable.get()) : nullptr;
    }
};

// Fills both halves of the argument. A reference to a variable that is not an array is dropped
// again, so a variable that is present is an array and everything else counts as plain text.
void ReadArrayArgument(CTagIterator* tag, TQueryThread* thread, int32_t attribute,
                       ArrayArgument& argument) REQUIRES(GetGlobalLock())
{
    ReadExpandedAttribute(tag, thread, attribute, 0, &argument.text);
    argument.variable = thread->ParseVariableReference(argument.text);
    if (!IsArray(argument.variable.get()))
        argument.variable.reset();
}

// Texts compare ignoring letter case; an empty selection text names no
// option (otherwise every option without a value would be preselected).
bool Selects(const CText& selection, const CText& text)
{
    return !selection.IsEmpty() && selection.IsEqualText(text);
}

// Writes b exactly as it stands. Use it for markup and attribute text supplied by the page; cell
// contents go through AppendEncoded.
void Append(CText& out, const char* a, const CText& b, const char* c = "")
{
    out.AppendString(a);
    out.AppendText(b);
    out.AppendString(c);
}

// The same with b encoded for HTML text and quoted attribute values: option
// texts and values come from arrays that often hold request input, and
// must never become markup of their own.
void AppendEncoded(CText& out, const char* a, const CText& b, const char* c = "")
{
    // Encoding works in place, so it is done on a copy: the caller still compares the raw text
    // with the selection.
    CText encoded(b);
    TEncodeDecode(&encoded).Encode(TEncodeDecode::kHtmlEntities);
    Append(out, a, encoded, c);
}

// Filled once by ChoiceListTag and then only read by the two writers. It owns the array copies, so
// pointers from AsArray are valid as long as the list is.
struct ChoiceList {
    CText name;
    CText events;  // the event handler attributes, each after a blank
    ArrayArgument options, values, selected;
};

// Called between "<OPTION" and its closing ">", so it may add attributes but no text. Without a
// VALUES array the value passed in is empty, and since a selection must itself be non-empty to
// match, only the option text can then match.
void AppendSelectMarks(CText& out, const ChoiceList& list, const CText& option,
                       const CText& value)
{
    if (const Array* selected = list.selected.AsArray()) {
        // Each row of the selection may mark the option once.
        for (ArrayIterator at(selected); at.HasMore();) {
            const int32_t row = at.Row();
            bool marked = false;
            // This loop does the advancing for the outer one, which has no step of its own. It
            // runs to the end of the row even after a match; stopping early would let the rest of
            // the row count as a new row and mark the option again.
            for (; at.HasMore() && at.Row() == row; at.Next()) {
                const CText cell = at.Current();
                if (!marked && (Selects(cell, value) || Selects(cell, option))) {
                    out.AppendString(" SELECTED");
                    marked = true;
                }
            }
        }
        return;
    }
    const CText& selection = list.selected.text;
    if (Selects(selection, value) || Selects(selection, list.values.text) ||
        Selects(selection, option))
        out.AppendString(" SELECTED");
}

void WriteSelect(CTagIterator* tag, TQueryThread* thread, const ChoiceList& list, CText& out) REQUIRES(GetGlobalLock())
{
    CText multiple, cssClass, style, size, extras;
    ReadExpandedAttribute(tag, thread, kAttrMULTIPLE, 0, &multiple);
    ReadExpandedAttribute(tag, thread, kAttrCLASS, 0, &cssClass);
    ReadExpandedAttribute(tag, thread, kAttrSTYLE, 0, &style);
    ReadExpandedAttribute(tag, thread, kAttrSIZE, 0, &size);
    ReadExpandedAttribute(tag, thread, kAttrSELECTEXTRAS, 0, &extras);

    Append(out, "<SELECT NAME=", list.name, " ");
    Append(out, "", list.events, " SIZE=");
    // SIZE is written in every case, and a missing attribute gives 1.
    out.AppendText(size.IsEmpty() ? CText("1") : size);
    if (!cssClass.IsEmpty())
        Append(out, " CLASS=\"", cssClass, "\"");
    if (!style.IsEmpty())
        Append(out, " STYLE=\"", style, "\"");
    if (!multiple.IsEmpty())
        Append(out, " MULTIPLE=", multiple);
    // MULTIPLE written both ways would be said twice.
    if (!extras.IsEmpty() &&
        !(!multiple.IsEmpty() && extras.IsEqualBytesCase("MULTIPLE", 8, true)))
        Append(out, " ", extras);
    out.AppendString(">\n");

    const Array* values = list.values.AsArray();
    // The values are walked in step with the options. ChoiceListTag has already checked that both
    // arrays have the same rows and columns, so this cursor cannot run out first.
    ArrayIterator value(values);
    for (ArrayIterator option(list.options.AsArray()); option.HasMore(); option.Next()) {
        // Without a VALUES array no VALUE attribute is written, and a browser then submits the
        // option's own text.
        const CText valueText = values != nullptr ? value.Current() : CText();
        out.AppendString("<OPTION");
        if (values != nullptr) {
            AppendEncoded(out, " VALUE=\"", valueText, "\"");
            value.Next();
        }
        const CText optionText = option.Current();
        AppendSelectMarks(out, list, optionText, valueText);
        AppendEncoded(out, ">", optionText, "</OPTION>\n");
    }
    out.AppendString("</SELECT>\n");
}

// Rows and columns of the radio grid for n options. False (reported) when
// the grid would pass the cap on cells.
bool GridShape(TQueryThread* thread, const CText& columnsText, const CText& rowsText,
               uint32_t n, uint64_t& rows, uint64_t& columns) REQUIRES(GetGlobalLock())
{
    // Reads a count as a whole number. It is widened to 64 bits so that the rounding sums and the
    // product below are not done in 32 bits.
    const auto count = [](const CText& text) {
        return static_cast<uint64_t>(ParseUnsignedDecimal(text.GetString(), text.GetCharCount()));
    };
    columns = 1;
    rows = n;
    // A count that reads as 0 would divide by zero: one column then.
    if (!columnsText.IsEmpty() && count(columnsText) > 0) {
        // COLUMNS wins over ROWS, and the other count is rounded up: 7 options in 3 columns give
        // (7 + 3 - 1) / 3 = 3 rows, that is 9 cells, of which 2 stay empty. No options give 0
        // rows.
        columns = count(columnsText);
        rows = (n + columns - 1) / columns;
    } else if (!rowsText.IsEmpty() && count(rowsText) > 0) {
        rows = count(rowsText);
        columns = (n + rows - 1) / rows;
    }
    // The test is on cells, not options, since a large count alone can make a huge grid: 3 options
    // with 1000000 columns give 1 row but 1000000 cells. It has to come before WriteRadio
    // allocates the grid.
    if (rows * columns <= thread->GetMaxInputArrayCells())
        return true;
    // Two 64-bit numbers take at most 20 digits each, so with " x " and the final zero the text
    // needs 44 bytes at most.
    char detail[64];
    std::snprintf(detail, sizeof detail, "%" PRIu64 " x %" PRIu64, rows, columns);
    CText text(detail);
    thread->ReportError(errnum::kArrayTooLarge, &text);
    return false;
}

// Builds the whole grid in memory first, because the cells may be filled column by column while
// HTML has to be written row by row. False comes only from GridShape, before anything is appended
// to out.
bool WriteRadio(CTagIterator* tag, TQueryThread* thread, const ChoiceList& list, CText& out) REQUIRES(GetGlobalLock())
{
    CText tableExtras, rowExtras, cellExtras, labelPrefix, labelSuffix, columnsText, rowsText,
        order;
    ReadExpandedAttribute(tag, thread, kAttrTABLEEXTRAS, 0, &tableExtras);
    ReadExpandedAttribute(tag, thread, kAttrTREXTRAS, 0, &rowExtras);
    ReadExpandedAttribute(tag, thread, kAttrTDEXTRAS, 0, &cellExtras);
    ReadExpandedAttribute(tag, thread, kAttrLABELPREFIX, 0, &labelPrefix);
    ReadExpandedAttribute(tag, thread, kAttrLABELSUFFIX, 0, &labelSuffix);
    ReadExpandedAttribute(tag, thread, kAttrCOLUMNS, 0, &columnsText);
    ReadExpandedAttribute(tag, thread, kAttrROWS, 0, &rowsText);
    ReadExpandedAttribute(tag, thread, kAttrORDER, 0, &order);

    const Array* options = list.options.AsArray();
    // Without a VALUES array the options serve as their own labels.
    const Array* values = list.values.AsArray() != nullptr ? list.values.AsArray() : options;
    const uint32_t n = options != nullptr ? static_cast<uint32_t>(options->GetLastRow()) *
                                                static_cast<uint32_t>(options->GetLastCol())
                                          : 0;
    uint64_t rows = 0, columns = 0;
    if (!GridShape(thread, columnsText, rowsText, n, rows, columns))
        return false;

    std::vector<ChoiceOption> grid(static_cast<size_t>(rows * columns));
    const bool byRows = order.IsEqualString("ROWS");
    ArrayIterator value(values);
    uint64_t i = 0;
    for (ArrayIterator option(options); option.HasMore(); option.Next(), value.Next(), ++i) {
        // By default the grid fills downwards. With 5 options in 2 columns there are 3 rows, and
        // option i = 3 goes to (3 % 3) * 2 + 3 / 3 = 1, the top of the second column; with "ROWS"
        // it goes to cell 3. Zero rows occur only without options, when this line is not reached.
        const uint64_t at = byRows ? i : (i % rows) * columns + i / rows;
        if (at >= grid.size())
            break;
        grid[at].optionText = option.Current();
        grid[at].valueText = value.Current();
    }

    // Marks the first match in grid order, so of several equal option texts the one nearest the
    // top is checked. It compares with the option text, which is what the button submits, not with
    // the label.
    const auto check = [&grid](const CText& selection) {
        for (ChoiceOption& cell : grid) {
            if (Selects(selection, cell.optionText)) {
                cell.checked = true;
                return;
            }
        }
    };
    if (const Array* selected = list.selected.AsArray()) {
        for (ArrayIterator at(selected); at.HasMore(); at.Next())
            check(at.Current());
    } else {
        check(list.selected.text);
    }

    Append(out, "<TABLE ", tableExtras, ">\n");
    for (uint64_t r = 0; r < rows; ++r) {
        Append(out, "<TR ", rowExtras, ">\n");
        for (uint64_t c = 0; c < columns; ++c) {
            const ChoiceOption& cell = grid[static_cast<size_t>(r * columns + c)];
            Append(out, "<TD ", cellExtras, ">\n");
            // Unfilled cells and empty option texts get an empty TD, so that each row keeps the
            // same number of columns.
            if (!cell.optionText.IsEmpty()) {
                Append(out, "<INPUT type=\"RADIO\" name=", list.name, " ");
                Append(out, "", list.events, " value=\"");
                // The text after the option closes the value's quote, which the line before
                // opened.
                AppendEncoded(out, "", cell.optionText, cell.checked ? "\" CHECKED>" : "\">");
                // The label's prefix and suffix are written raw and may hold markup; only the
                // label between them is encoded.
                out.AppendText(labelPrefix);
                AppendEncoded(out, "", cell.valueText);
                Append(out, "", labelSuffix, "\n");
            }
            out.AppendString("</TD>\n");
        }
        out.AppendString("</TR>\n");
    }
    out.AppendString("</TABLE>");
    return true;
}

}  // namespace

bool ChoiceListTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*, bool*,
                   TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    tag->DropLineEndAfterTag();

    ChoiceList list;
    CText type, encoding;
    ReadExpandedAttribute(tag, thread, kAttrNAME, 1, &list.name);
    ReadExpandedAttribute(tag, thread, kAttrTYPE, 0, &type);
    static constexpr struct {
        int32_t attribute;
        const char* word;
    } kEvents[] = {{kAttrONBLUR, " onBlur=\""},
                   {kAttrONCHANGE, " onChange=\""},
                   {kAttrONFOCUS, " onFocus=\""},
                   {kAttrONCLICK, " onClick=\""}};
    // Each word opens a quote and the suffix closes it: an ONBLUR of check() becomes
    // onBlur="check(); return true;". Absent events add nothing, so the list may stay empty.
    for (const auto& event : kEvents) {
        CText script;
        ReadExpandedAttribute(tag, thread, event.attribute, 0, &script);
        if (!script.IsEmpty())
            Append(list.events, event.word, script, "; return true;\"");
    }
    ReadArrayArgument(tag, thread, kAttrOPTIONS, list.options);
    ReadArrayArgument(tag, thread, kAttrVALUES, list.values);
    ReadArrayArgument(tag, thread, kAttrSELECTED, list.selected);
    ReadExpandedAttribute(tag, thread, kAttrENCODING, 0, &encoding);

    // Only an empty text is an error. A text that names no array goes on and gives a control
    // without options.
    if (list.options.text.IsEmpty()) {
        const CText detail("Option values are not defined");
        thread->ReportError(errnum::kTagArgumentsUndefined, &detail);
        return false;
    }
    if (list.name.IsEmpty())
        list.name = "ChoiceList";
    const Array* options = list.options.AsArray();
    const Array* values = list.values.AsArray();
    const int32_t lastRow = options != nullptr ? options->GetLastRow() : 0;
    const int32_t lastCol = options != nullptr ? options->GetLastCol() : 0;
    // The shapes must agree, not just the cell counts: 2 x 3 against 3 x 2 is refused. With
    // OPTIONS as plain text the expected shape is 0 x 0.
    if (values != nullptr && (values->GetLastRow() != lastRow || values->GetLastCol() != lastCol)) {
        const CText detail("Option and Value Arrays do not have equal size ");
        thread->ReportError(errnum::kArrayDimensions, &detail);
        return false;
    }

    // Emptied only after the checks, so the early failures leave the caller's text as it was.
    out->Empty();
    if (type.IsEmpty() || type.IsEqualString("select"))
        WriteSelect(tag, thread, list, *out);
    else if (!WriteRadio(tag, thread, list, *out))
        return false;
    // The output is markup, so encoding is switched off unless ENCODING was given. A failed tag
    // leaves the flag alone.
    if (encoding.IsEmpty())
        *htmlEncode = false;
    return true;
}
