/*
 * Converts search records between memory and their two stored forms, big-endian binary images and
 * XML item elements. For the binary form AppendSection writes a count and one AppendImage per
 * record, while ReadSection checks the sizes and passes slices of the body to ReadImage. An image
 * carries no field names, so an AppendImage and its ReadImage must handle the fields in the same
 * order. For the XML form ReadXmlItem resets a record and fills it by element name, and
 * WriteXmlItem gets an element already attached to its parent from NewItem and then fills it. Text
 * from XML enters a record through TRecordText::Set, which cuts it to the field size.
 */
#include "dbactions/SearchRecords.h"

#include <cstring>

#include "appfiles/XmlHelpers.h"
#include "base/ErrorNumbers.h"

// ---- Text fields ----

void TRecordText::Set(const char* text)
{
    // The whole field is cleared, not just its first byte, because PutText writes all 128 bytes
    // and the tail of a longer former text would otherwise end up in the image. A null text
    // therefore leaves an empty field. Since clearing comes before copying, text must not point
    // into this same field.
    std::memset(bytes, 0, kSize);
    if (text == nullptr)
        return;
    // The last index written is 126, so bytes[127] keeps its zero from the fill: a text of 200
    // characters is stored as its first 127.
    for (uint32_t i = 0; i < kSize - 1 && text[i] != '\0'; ++i)
        bytes[i] = text[i];
}

void TRecordText::Set(const CText& text)
{
    Set(text.GetString());
}

uint32_t TRecordText::Length() const
{
    // The bound makes a field without a NUL count as 128 instead of reading past the array.
    uint32_t n = 0;
    while (n < kSize && bytes[n] != '\0')
        ++n;
    return n;
}

bool TRecordText::SameAs(const TRecordText& other) const
{
    // Only the texts are compared, since bytes behind the NUL may differ when a field was read
    // from an image. Letter case counts here, unlike in FindColumn.
    const uint32_t n = Length();
    return n == other.Length() && std::memcmp(bytes, other.bytes, n) == 0;
}

bool CColumnInfoArray::FindColumn(const CText& table, const CText& column,
                                  ColumnInfoRecord* out) const
{
    for (uint32_t i = 0; i < GetCount(); ++i) {
        const ColumnInfoRecord* record = ElementAt(i);
        if (!column.IsEqualString(record->ColumnName.c_str()))
            continue;
        // An empty table accepts a record of any table, so for a column name that occurs in two
        // tables the record appended earlier is given.
        if (!table.IsEmpty() && !table.IsEqualString(record->TableName.c_str()))
            continue;
        if (out != nullptr)
            *out = *record;
        return true;
    }
    return false;
}

// ---- Images ----

namespace {

// Writes the full field with its padding and not just the text, which keeps images of one record
// type equally long, so that ReadSection can find record i by multiplication.
void PutText(const TRecordText& field, std::vector<uint8_t>& out)
{
    out.insert(out.end(), field.bytes, field.bytes + TRecordText::kSize);
}

// Shifting out the high byte first gives the same order on any host: the join code 0x69736571 is
// stored as the bytes 69 73 65 71, which read as "iseq".
void PutWord(uint32_t value, std::vector<uint8_t>& out)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutBytes(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out)
{
    out.insert(out.end(), bytes, bytes + count);
}

// Reads fields from an image in order.
class ImageReader {
public:
    // The reader has no end pointer and checks nothing, so the caller must make sure that the
    // image is complete. ReadSection does so with its length test before the first record is read.
    explicit ImageReader(const uint8_t* image) : m_at(image) {}
    void Text(TRecordText& field)
    {
        std::memcpy(field.bytes, m_at, TRecordText::kSize);
        // A field without its NUL keeps its first 127 characters.
        field.bytes[TRecordText::kSize - 1] = '\0';
        m_at += TRecordText::kSize;
    }
    uint32_t Word()
    {
        // The bytes are widened to uint32_t before the shift; otherwise a first byte of 0x80 or
        // more would be shifted into the sign bit of an int.
        const uint32_t value = (uint32_t(m_at[0]) << 24) | (uint32_t(m_at[1]) << 16) |
                               (uint32_t(m_at[2]) << 8) | uint32_t(m_at[3]);
        m_at += 4;
        return value;
    }
    void Bytes(uint8_t* bytes, size_t count)
    {
        std::memcpy(bytes, m_at, count);
        m_at += count;
    }

private:
    const uint8_t* m_at;
};

// The general template has no body, so a record type can be used in ReadSection only after it has
// been given a specialization below.
template <typename Record>
constexpr uint32_t ImageSizeOf();
template <>
constexpr uint32_t ImageSizeOf<ColumnInfoRecord>() { return kColumnInfoImageSize; }
template <>
constexpr uint32_t ImageSizeOf<SearchColumnRecord>() { return kSearchColumnImageSize; }
template <>
constexpr uint32_t ImageSizeOf<CriteriaRecord>() { return kCriteriaImageSize; }
template <>
constexpr uint32_t ImageSizeOf<JoinCriteriaRecord>() { return kJoinCriteriaImageSize; }
template <>
constexpr uint32_t ImageSizeOf<OrderInfoRecord>() { return kOrderInfoImageSize; }
template <>
constexpr uint32_t ImageSizeOf<ColumnReferenceRecord>() { return kColumnReferenceImageSize; }

}  // namespace

// The image size follows from the fields: four texts, two numbers and four flag bytes make 4 * 128
// + 2 * 4 + 4 = 524. Adding or removing a field here changes the file format and must be matched
// in ReadImage and kColumnInfoImageSize.
void AppendImage(const ColumnInfoRecord& record, std::vector<uint8_t>& out)
{
    PutText(record.ColumnName, out);
    PutText(record.TableName, out);
    PutWord(record.DataType, out);
    PutBytes(record.LegacyFlags, sizeof record.LegacyFlags, out);
    PutWord(record.ColumnType, out);
    PutText(record.RefColumn, out);
    PutText(record.RefTable, out);
}

void AppendImage(const SearchColumnRecord& record, std::vector<uint8_t>& out)
{
    PutText(record.ColumnName, out);
    PutText(record.TableName, out);
    PutText(record.ColumnAlias, out);
}

void AppendImage(const CriteriaRecord& record, std::vector<uint8_t>& out)
{
    // The order of this list is the order in the file, and ReadImage repeats it. Eight texts give
    // 8 * 128 = 1024 bytes.
    for (const TRecordText* field :
         {&record.Conjunction, &record.Operator, &record.ColumnName, &record.TableName,
          &record.Value, &record.NullValue, &record.IncludeIfEmpty, &record.QuoteValue})
        PutText(*field, out);
}

void AppendImage(const JoinCriteriaRecord& record, std::vector<uint8_t>& out)
{
    PutText(record.FirstColumn, out);
    PutText(record.FirstTable, out);
    PutText(record.SecondColumn, out);
    PutText(record.SecondTable, out);
    PutWord(record.JoinType, out);
    PutText(record.LegacyText, out);
    // The image ends after the flag and one padding byte: 5 * 128 + 4 + 2 = 646, two less than the
    // 648 bytes of the record in memory.
    out.push_back(record.LegacyFlag);
    out.push_back(record.Padding[0]);
}

void AppendImage(const OrderInfoRecord& record, std::vector<uint8_t>& out)
{
    PutText(record.ColumnName, out);
    PutText(record.TableName, out);
    PutText(record.Ascending, out);
}

void AppendImage(const ColumnReferenceRecord& record, std::vector<uint8_t>& out)
{
    PutText(record.ColumnName, out);
    PutText(record.TableName, out);
}

// Nothing in the image marks where a field begins, so a changed order would not fail but put
// values into the wrong fields.
void ReadImage(const uint8_t* image, ColumnInfoRecord& record)
{
    ImageReader in(image);
    in.Text(record.ColumnName);
    in.Text(record.TableName);
    record.DataType = in.Word();
    in.Bytes(record.LegacyFlags, sizeof record.LegacyFlags);
    record.ColumnType = in.Word();
    in.Text(record.RefColumn);
    in.Text(record.RefTable);
}

void ReadImage(const uint8_t* image, SearchColumnRecord& record)
{
    ImageReader in(image);
    in.Text(record.ColumnName);
    in.Text(record.TableName);
    in.Text(record.ColumnAlias);
}

void ReadImage(const uint8_t* image, CriteriaRecord& record)
{
    ImageReader in(image);
    for (TRecordText* field :
         {&record.Conjunction, &record.Operator, &record.ColumnName, &record.TableName,
          &record.Value, &record.NullValue, &record.IncludeIfEmpty, &record.QuoteValue})
        in.Text(*field);
}

void ReadImage(const uint8_t* image, JoinCriteriaRecord& record)
{
    ImageReader in(image);
    in.Text(record.FirstColumn);
    in.Text(record.FirstTable);
    in.Text(record.SecondColumn);
    in.Text(record.SecondTable);
    record.JoinType = in.Word();
    in.Text(record.LegacyText);
    in.Bytes(&record.LegacyFlag, 1);
    in.Bytes(record.Padding, 1);
    // The image does not hold these two bytes; they are set so that a reused record does not keep
    // old values in them.
    record.Padding[1] = 0;
    record.Padding[2] = 0;
}

void ReadImage(const uint8_t* image, OrderInfoRecord& record)
{
    ImageReader in(image);
    in.Text(record.ColumnName);
    in.Text(record.TableName);
    in.Text(record.Ascending);
}

void ReadImage(const uint8_t* image, ColumnReferenceRecord& record)
{
    ImageReader in(image);
    in.Text(record.ColumnName);
    in.Text(record.TableName);
}

// Writes the body alone, without section tag, image size or length; those are left to the caller.
// The dereference below is valid because ElementAt gives null only beyond the count.
template <typename Record>
void AppendSection(const TRecordArray<Record>& records, std::vector<uint8_t>& out)
{
    PutWord(records.GetCount(), out);
    for (uint32_t i = 0; i < records.GetCount(); ++i)
        AppendImage(*records.ElementAt(i), out);
}

template <typename Record>
bool ReadSection(const uint8_t* body, size_t length, uint32_t imageSize,
                 TRecordArray<Record>& records)
{
    // Four bytes are needed for the count, which also keeps length - 4 from wrapping below. The
    // size must match exactly because ReadImage advances by its own field sizes, whatever
    // imageSize says.
    if (body == nullptr || length < 4 || imageSize != ImageSizeOf<Record>())
        return false;
    const uint32_t count = ImageReader(body).Word();
    // The product is formed in 64 bits: 4194304 records of 1024 bytes make 4294967296, which would
    // become 0 in 32 bits and pass the test. Bytes left over behind the last image are accepted.
    if (uint64_t(count) * imageSize > length - 4)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        Record record;
        // Skips the count and the earlier images: with images of 384 bytes, record 2 begins at 4 +
        // 2 * 384 = 772.
        ReadImage(body + 4 + size_t(i) * imageSize, record);
        records.Append(record);
    }
    return true;
}

// The template bodies stand in this source file, so other files can link only against the
// instantiations listed here. A new record type needs a line below as well as its AppendImage,
// ReadImage and ImageSizeOf.
#define ZARVO_SEARCH_RECORD_SECTIONS(Record)                                                  \
    template void AppendSection<Record>(const TRecordArray<Record>&, std::vector<uint8_t>&); \
    template bool ReadSection<Record>(const uint8_t*, size_t, uint32_t, TRecordArray<Record>&);
ZARVO_SEARCH_RECORD_SECTIONS(ColumnInfoRecord)
ZARVO_SEARCH_RECORD_SECTIONS(SearchColumnRecord)
ZARVO_SEARCH_RECORD_SECTIONS(CriteriaRecord)
ZARVO_SEARCH_RECORD_SECTIONS(JoinCriteriaRecord)
ZARVO_SEARCH_RECORD_SECTIONS(OrderInfoRecord)
ZARVO_SEARCH_RECORD_SECTIONS(ColumnReferenceRecord)
#undef ZARVO_SEARCH_RECORD_SECTIONS

// ---- XML items ----

namespace {

// A child text longer than 127 characters is cut by Set without any error, and a missing child is
// not reported to the caller either.
void ReadChild(const dom::Element& item, const char* name, TRecordText& field)
{
    CText text;
    ReadChildElementText(item, name, text);
    field.Set(text);
}

bool WriteChild(dom::Document& document, dom::Element& item, const char* name,
                const TRecordText& field)
{
    return !WriteTextElement(document, item, name, field.Get()).IsNull();
}

// The item is attached to parent before it has any content, so callers fill an element that is
// already in the tree. When the element cannot be made or parent is null the result is null, and
// the callers return it at once without writing children.
dom::Element NewItem(dom::Document& document, dom::Node parent, const char* name)
{
    dom::Element item = document.createElement(name);
    if (item.IsNull() || parent.IsNull())
        return dom::Element();
    parent.appendChild(item);
    return item;
}

// Takes the code apart from the high byte down, so 0x63686172 becomes "char". It is the
// counterpart of ToFourCharCode in the reading function.
CText FourCharText(uint32_t code)
{
    char chars[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                     static_cast<char>(code >> 8), static_cast<char>(code), '\0'};
    return CText(chars);
}

}  // namespace

int16_t ReadXmlItem(const dom::Element& item, ColumnInfoRecord& record)
{
    // The reset matters for a reused record: LegacyFlags has no XML form and would otherwise keep
    // the bytes of the former content.
    record = ColumnInfoRecord();
    ReadChild(item, "ColumnName", record.ColumnName);
    ReadChild(item, "TableName", record.TableName);
    record.DataType = item.getAttribute("DataType").ToFourCharCode();
    record.ColumnType = item.getAttribute("ColumnType").ToULong();
    ReadChild(item, "RefColumn", record.RefColumn);
    ReadChild(item, "RefTable", record.RefTable);
    return 0;
}

dom::Element WriteXmlItem(dom::Document& document, dom::Node parent, const ColumnInfoRecord& record)
{
    dom::Element item = NewItem(document, parent, kColumnItemName);
    if (item.IsNull())
        return item;
    item.setAttribute("DataType", FourCharText(record.DataType));
    CText type;
    type.AssignLong(static_cast<int32_t>(record.ColumnType));
    item.setAttribute("ColumnType", type);
    // Reading looks children up by name, so the order written here need not match the order in
    // ReadXmlItem, unlike with the binary images.
    WriteChild(document, item, "TableName", record.TableName);
    WriteChild(document, item, "ColumnName", record.ColumnName);
    // The two reference fields are tested separately, so an item may carry one without the other.
    if (!record.RefTable.IsEmpty())
        WriteChild(document, item, "RefTable", record.RefTable);
    if (!record.RefColumn.IsEmpty())
        WriteChild(document, item, "RefColumn", record.RefColumn);
    return item;
}

int16_t ReadXmlItem(const dom::Element& item, SearchColumnRecord& record)
{
    record = SearchColumnRecord();
    ReadChild(item, "ColumnName", record.ColumnName);
    ReadChild(item, "TableName", record.TableName);
    ReadChild(item, "ColumnAlias", record.ColumnAlias);
    return 0;
}

dom::Element WriteXmlItem(dom::Document& document, dom::Node parent,
                          const SearchColumnRecord& record)
{
    dom::Element item = NewItem(document, parent, kSearchColumnItemName);
    if (item.IsNull())
        return item;
    WriteChild(document, item, "TableName", record.TableName);
    WriteChild(document, item, "ColumnName", record.ColumnName);
    // The alias is optional, and BuildSelectList likewise writes one only when the field is not
    // empty.
    if (!record.ColumnAlias.IsEmpty())
        WriteChild(document, item, "ColumnAlias", record.ColumnAlias);
    return item;
}

int16_t ReadXmlItem(const dom::Element& item, CriteriaRecord& record)
{
    record = CriteriaRecord();
    // These three come first because the test below looks at ColumnName and TableName. For a
    // conjunction item the other five fields stay empty from the reset.
    ReadChild(item, "Conjunction", record.Conjunction);
    ReadChild(item, "ColumnName", record.ColumnName);
    ReadChild(item, "TableName", record.TableName);
    // An item without a column and a table only joins two groups.
    if (record.IsConjunctionItem())
        return 0;
    ReadChild(item, "Operator", record.Operator);
    ReadChild(item, "Value", record.Value);
    ReadChild(item, "NullValue", record.NullValue);
    ReadChild(item, "IncludeIfEmpty", record.IncludeIfEmpty);
    ReadChild(item, "QuoteValue", record.QuoteValue);
    return 0;
}

dom::Element WriteXmlItem(dom::Document& document, dom::Node parent, const CriteriaRecord& record)
{
    dom::Element item = NewItem(document, parent, kCriteriaItemName);
    if (item.IsNull())
        return item;
    // A conjunction item keeps its Conjunction even when empty, so that the
    // item is not mistaken for nothing; a full item leaves an empty one out.
    if (record.IsConjunctionItem() || !record.Conjunction.IsEmpty())
        WriteChild(document, item, "Conjunction", record.Conjunction);
    // Matches the early return in ReadXmlItem: whatever else such a record holds is not stored.
    if (record.IsConjunctionItem())
        return item;
    // Of the fields from here on only NullValue is left out when empty.
    WriteChild(document, item, "TableName", record.TableName);
    WriteChild(document, item, "ColumnName", record.ColumnName);
    WriteChild(document, item, "Operator", record.Operator);
    WriteChild(document, item, "Value", record.Value);
    if (!record.NullValue.IsEmpty())
        WriteChild(document, item, "NullValue", record.NullValue);
    WriteChild(document, item, "QuoteValue", record.QuoteValue);
    WriteChild(document, item, "IncludeIfEmpty", record.IncludeIfEmpty);
    return item;
}

int16_t ReadXmlItem(const dom::Element& item, JoinCriteriaRecord& record)
{
    // The reset also sets LegacyFlag to 0 and no element supplies it, so BuildJoinConditions does
    // not skip a join that was read from XML.
    record = JoinCriteriaRecord();
    ReadChild(item, "FirstColumn", record.FirstColumn);
    ReadChild(item, "FirstTable", record.FirstTable);
    ReadChild(item, "SecondColumn", record.SecondColumn);
    ReadChild(item, "SecondTable", record.SecondTable);
    const CText type = item.getAttribute("JoinType");
    const char* word = type.GetString();
    // A missing type counts as an equal join. For an unknown word the four names are already
    // filled in while JoinType is still 0, so the caller must go by the result and not by the
    // record.
    if (type.IsEmpty() || std::strcmp(word, "Equal") == 0)
        record.JoinType = kJoinEqual;
    else if (std::strcmp(word, "LeftOuter") == 0)
        record.JoinType = kJoinLeftOuter;
    else if (std::strcmp(word, "RightOuter") == 0)
        record.JoinType = kJoinRightOuter;
    else
        return static_cast<int16_t>(errnum::kFileStructureCorrupt);
    return 0;
}

dom::Element WriteXmlItem(dom::Document& document, dom::Node parent,
                          const JoinCriteriaRecord& record)
{
    dom::Element item = NewItem(document, parent, kJoinItemName);
    if (item.IsNull())
        return item;
    // Any code other than the two outer ones is written as "Equal", which keeps the item readable,
    // as ReadXmlItem rejects unknown words.
    const char* type = "Equal";
    if (record.JoinType == kJoinLeftOuter)
        type = "LeftOuter";
    else if (record.JoinType == kJoinRightOuter)
        type = "RightOuter";
    item.setAttribute("JoinType", CText(type));
    WriteChild(document, item, "FirstTable", record.FirstTable);
    WriteChild(document, item, "FirstColumn", record.FirstColumn);
    WriteChild(document, item, "SecondTable", record.SecondTable);
    WriteChild(document, item, "SecondColumn", record.SecondColumn);
    return item;
}

int16_t ReadXmlItem(const dom::Element& item, OrderInfoRecord& record)
{
    record = OrderInfoRecord();
    ReadChild(item, "ColumnName", record.ColumnName);
    CText text;
    // The flag is normalized before it is stored: a missing or empty element becomes "false", and
    // "True" becomes "true".
    ReadChildElementText(item, "Ascending", text);
    if (text.IsEmpty())
        text.AssignString("false");
    else
        text.ToLower();
    record.Ascending.Set(text);
    CText owner;
    CText table;
    ReadChildElementText(item, "TableOwner", owner);
    ReadChildElementText(item, "TableName", table);
    // The parts are joined before Set, so the limit applies to the whole name: "dbo" and "Orders"
    // give "dbo.Orders", while an owner of 100 and a table of 40 characters make 141 and are cut
    // to 127.
    if (!owner.IsEmpty()) {
        owner.AppendChar('.');
        owner.AppendText(table);
        record.TableName.Set(owner);
    } else {
        record.TableName.Set(table);
    }
    return 0;
}

dom::Element WriteXmlItem(dom::Document& document, dom::Node parent, const OrderInfoRecord& record)
{
    dom::Element item = NewItem(document, parent, kOrderItemName);
    if (item.IsNull())
        return item;
    // A true flag in any letter case is written as "True", which reading lowers again; without the
    // element, reading gives "false".
    if (CText("true").CompareNoCase(record.Ascending.Get()) == 0)
        WriteTextElement(document, item, "Ascending", CText("True"));
    // The owner stays empty because TableName already contains it. Writing it here as well would
    // make ReadXmlItem put it in front a second time.
    WriteTextElement(document, item, "TableOwner", CText());
    WriteChild(document, item, "TableName", record.TableName);
    WriteChild(document, item, "ColumnName", record.ColumnName);
    return item;
}

int16_t ReadXmlItem(const dom::Element& item, ColumnReferenceRecord& record)
{
    record = ColumnReferenceRecord();
    ReadChild(item, "ColumnName", record.ColumnName);
    ReadChild(item, "TableName", record.TableName);
    return 0;
}

dom::Element WriteXmlItem(dom::Document& document, dom::Node parent,
                          const ColumnReferenceRecord& record)
{
    dom::Element item = NewItem(document, parent, kGroupItemName);
    if (item.IsNull())
        return item;
    // Both names are written even when empty, as a group item has no optional part.
    WriteChild(document, item, "TableName", record.TableName);
    WriteChild(document, item, "ColumnName", record.ColumnName);
    return item;
}
