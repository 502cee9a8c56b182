// The documentation page's boxes of the object actions (appfiles/docs/
// QueryDocs.h calls them through the writer registered here): Create
// Object, Call Method with its parameters, and the objects loop.
#include "appfiles/docs/QueryDocs.h"
#include "objects/ObjectSpecifications.h"
#include "objects/metaobj/MetaObjectItem.h"

namespace {

using Doc = TQueryDocs;

// Short name for the page's encoder. Text from a specification goes through it before it enters a
// box; fixed words chosen in this code, such as "New Object" or "Variable", may go in directly.
CText Enc(const CText& text)
{
    return Doc::Encode(text);
}

void WriteObjectsLoopBox(const TObjectsLoopSpecification& loop, CText& out)
{
    Doc::AppendBox(out, "Objects Loop Action",
                   {{"Collection Object Scope: ", Enc(loop.ObjectScope)},
                    {"Collection Object Name: ", Enc(loop.ObjectName)},
                    {"Item Variable Scope: ", Enc(loop.ItemScope)},
                    {"Item Variable Name: ", Enc(loop.ItemName)},
                    {"Limit Start: ", Enc(loop.Start)},
                    {"Limit Stop: ", Enc(loop.Stop)}});
}

void WriteCreateObjectBox(const TCreateObjectSpecification& create, CText& out)
{
    // InstanceScope and InstanceName name the variable that holds the object, while GetObjectName
    // names the object to create. ConnectToExisting only selects one of two fixed words, so that
    // cell needs no encoding.
    Doc::AppendBox(out, " Create Object Instance ",
                   {{"Object Name : ", Enc(create.GetObjectName())},
                    {"Object Instance Variable Scope : ", Enc(create.InstanceScope)},
                    {"Object Instance Variable Name  : ", Enc(create.InstanceName)},
                    {"Instance Status  : ",
                     CText(create.ConnectToExisting ? "Existing Object" : "New Object")},
                    {"Instance Initiazation String  : ", Enc(create.InitString)},
                    {"Expiry URL  : ", Enc(create.Expiry)}});
}

// Maps the item's direction code to the wording of the table: 0 goes in, 1 comes out, 2 does both.
const char* ParameterDirectionWord(uint32_t direction)
{
    switch (direction) {
    case 0: return "Set Parameter";
    case 1: return "Get Parameter";
    case 2: return "Get & Set Parameter";
    default: return "";  // an empty cell keeps the row's columns in place
    }
}

CText Narrow(const CWideText& text)
{
    const char* narrow = text.GetNarrow();
    return CText(narrow);
}

// The readable name the file gives a parameter's type; without one, the
// word the action's "Type" attribute uses for the type code.
CText ParameterTypeName(const MetaObj::CMetaObjectItem& item)
{
    // The description wins whenever it is not empty; the type code is consulted only as the
    // fallback, so each row has a source for its type cell.
    const MetaObj::CTypeDesc& type = item.GetTypeDesc();
    if (!type.Description.IsEmpty())
        return Narrow(type.Description);
    return CText(TypeCodeWord(type.TypeCode));
}

// Writes two boxes: the call itself, then a table with one row per parameter. The second box is
// opened by hand because its row count varies, so it must be closed by hand with kBoxEnd after the
// loop. A call without parameters still gets the heading row.
void WriteCallMethodBoxes(const TCallMethodSpecification& call, CText& out)
{
    Doc::AppendBox(out, " Call Method Action ",
                   {{"Method Name : ", Enc(call.GetNameText())},
                    {"Object Instance Variable Scope : ", Enc(call.InstanceScope)},
                    {"Object Instance Variable Name  : ", Enc(call.InstanceName)},
                    {"Put Result in Variable  Scope  : ", Enc(call.ResultScope)},
                    {"Put Result in Variable  Name  : ", Enc(call.ResultName)}});
    Doc::OpenBox(out, " Call Method Parameters ", false);
    out.AppendString("\n<TR><TD>Parameter Name</TD> <TD>Parameter Direction</TD> "
                     "<TD>Parameter Type</TD> <TD>Parameter Format</TD> "
                     "<TD>Parameter Value</TD> <TD>Parameter Incl. Empty</TD></TR>");
    for (uint32_t i = 0; i < call.GetParameterCount(); ++i) {
        const MetaObj::CMetaObjectItem* item = call.GetParameter(i);
        // A missing parameter is passed over without a row, so the table can have fewer rows than
        // GetParameterCount.
        if (item == nullptr)
            continue;
        // A parameter bound to a variable shows the reference itself, since its value is known
        // only when the action runs; any other parameter shows its stored text.
        CWideText value;
        if (item->HasReference())
            value = item->GetReference();
        else
            item->GetText(value);
        // The six values fill the six ___ marks and must stay in the order of the heading cells
        // above. The last cell is FALSE only when the item is both optional and omitted; a
        // required parameter shows TRUE even if it is marked omitted.
        Doc::AppendFilled(out,
                          " <TR><TD><TT>___</TT></TD> <TD><TT>___</TT></TD> <TD><TT>___</TT></TD>"
                          " <TD><TT>___</TT></TD> <TD><TT>___</TT></TD> <TD><TT>___</TT></TD></TR>",
                          {Enc(Narrow(item->GetName())),
                           Enc(CText(ParameterDirectionWord(item->GetDirection()))),
                           Enc(ParameterTypeName(*item)),
                           CText(item->IsVariableReference() ? "Variable" : "Value"),
                           Enc(Narrow(value)), CText(item->IsOptional() && item->IsOmitted() ? "FALSE" : "TRUE")});
    }
    out.AppendString(Doc::kBoxEnd);
}

// Picks the box writer by the action's run-time type. False means the action is none of the three
// object kinds, and section is then left untouched.
bool WriteObjectTables(const TQuerySpecification& action, CText& section)
{
    if (const auto* create = dynamic_cast<const TCreateObjectSpecification*>(&action))
        WriteCreateObjectBox(*create, section);
    else if (const auto* call = dynamic_cast<const TCallMethodSpecification*>(&action))
        WriteCallMethodBoxes(*call, section);
    else if (const auto* objects = dynamic_cast<const TObjectsLoopSpecification*>(&action))
        WriteObjectsLoopBox(*objects, section);
    else
        return false;
    return true;
}

}  // namespace

void RegisterObjectActionDocs()
{
    // The writer has internal linkage, so this registration is the only way the documentation page
    // reaches it.
    TQueryDocs::RegisterKindTables(WriteObjectTables);
}
