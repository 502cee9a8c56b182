// The class sections of a class file's documentation page: per class its
// method index, instance variables and, per method, its return value,
// parameters and the sections of its actions.
#include <iterator>
#include <vector>

#include "appfiles/ActionNode.h"
#include "appfiles/ClassDef.h"
#include "appfiles/QueryAction.h"
#include "appfiles/docs/QueryDocs.h"

// The value is the index into the word list, so the order of the words is the mapping: 3 gives
// "Object". A value past the end, such as 5, gives an empty string rather than null, which leaves
// the table cell blank.
const char* TQueryDocs::GetTypeWord(uint32_t dataType)
{
    static const char* const kWords[] = {"Any", "Text", "Array", "Object", "DOM"};
    return dataType < std::size(kWords) ? kWords[dataType] : "";
}

// Works like GetTypeWord: 2 gives "In Out", and 3 or more gives an empty string.
const char* TQueryDocs::GetDirectionWord(uint32_t direction)
{
    static const char* const kWords[] = {"In", "Out", "In Out"};
    return direction < std::size(kWords) ? kWords[direction] : "";
}

CText TQueryDocs::WriteClassSection() const
{
    CText section;
    if (m_currentClass == nullptr)
        return section;
    section.AppendString("\n<BR>ZCF Class :<B>");
    section.AppendText(Encode(m_currentClass->Name));
    section.AppendString("</B>\n<BR>");
    // The method index comes first; its links lead to the anchors that the second WriteMethods
    // call puts further down the same page.
    section.AppendText(WriteMethods(1));
    section.AppendText(WriteInstanceVariables(1));
    section.AppendText(WriteInstanceVariables(2));
    section.AppendText(WriteMethods(2));
    return section;
}

CText TQueryDocs::WriteInstanceVariables(int mode) const
{
    CText text;
    if (mode != 1 || m_currentClass == nullptr)
        return text;
    text.AppendString("<B>Instance Variables </B><BR>");
    for (const TVariableDef& variable : m_currentClass->Variables) {
        text.AppendText(Encode(variable.Name));
        text.AppendString("<BR>");
    }
    return text;
}

// Mode 1 writes the linked index and mode 2 the full details; any other mode returns an empty
// text. Both walk Methods in the same order, so index and details line up.
CText TQueryDocs::WriteMethods(int mode) const
{
    CText text;
    if (m_currentClass == nullptr)
        return text;
    if (mode == 1)
        text.AppendString("<B>Methods </B><BR>");
    for (const TMethodDef& method : m_currentClass->Methods) {
        if (mode == 1) {
            const CText name = Encode(method.Name);
            // The encoded name fills both blanks, link target and link text. The target must stay
            // equal to the anchor name in WriteMethodDetails, or the link leads nowhere.
            AppendFilled(text, "<A HREF=\"#___\">___</A></B><BR>", {name, name});
            const TActionNode* root = method.Body;
            // Passing root to each step keeps the walk inside this method's body. A null body
            // gives no pass, and nodes without an action are stepped over.
            for (const TActionNode* n = root; n != nullptr; n = TActionNode::NextInSubtree(n, root))
                if (n->Action != nullptr)
                    WriteContentsEntry(*n->Action, text);
        } else if (mode == 2) {
            WriteMethodDetails(method, text);
        }
    }
    return text;
}

void TQueryDocs::WriteMethodDetails(const TMethodDef& method, CText& output) const
{
    const CText name = Encode(method.Name);
    AppendFilled(output, "\n<BR><HR><BR><B><A NAME=\"___\">___</A></B><BR><BR>", {name, name});
    if (!method.Comments.IsEmpty()) {
        output.AppendString("<B>Comments</B><BR>");
        output.AppendText(Encode(method.Comments));
    }
    // This outer table stays open across the return value and parameter cells and is closed after
    // the parameter rows, so the pieces must be changed together.
    output.AppendString(
        "\n <TABLE BORDER=1>  <TR><TD><TT><B><CENTER>Method Return Value</CENTER></B></TT></TD>"
        "<TD><TT><B><CENTER>Method Parameters</CENTER></B></TT></TD></TR></CENTER> <TD><TT>");
    // With UseReturnValue set, the cell holds fixed words and the declared name and type are not
    // shown.
    if (method.UseReturnValue)
        output.AppendString("Result HTML");
    else
        AppendFilled(output,
                     " \n<TABLE BORDER=1> <TR><TD><CENTER>Name</CENTER></TD>\n"
                     "<TD><CENTER>Type</CENTER></TD></TR> <TR><TD><TT>___</TT></TD>"
                     "<TD><TT>___</TT></TD></TR> </TABLE><BR>",
                     {Encode(method.ReturnValueName), CText(GetTypeWord(method.ReturnValueType))});
    output.AppendString("</TT></TD><TD><TT>");
    output.AppendString("\n <TABLE BORDER=1>  \n<TR><TD><CENTER>Direction</CENTER></TD>"
                        "<TD><CENTER>Name</CENTER></TD><TD><CENTER>Type</CENTER></TD>"
                        "<TD><CENTER>Comments</CENTER></TD></TR> ");
    // One row per parameter, its values in the order of the four blanks. Without parameters only
    // the column headings remain.
    for (const TParameterDef& parameter : method.Parameters)
        AppendFilled(output,
                     " <TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD><TD><TT>___</TT></TD>"
                     "<TD><TT>___</TT></TD></TR> ",
                     {CText(GetDirectionWord(parameter.Direction)), Encode(parameter.Name),
                      CText(GetTypeWord(parameter.DataType)), Encode(parameter.Comments)});
    output.AppendString("\n </TABLE> </TT></TD>\n </TABLE> ");
    const TActionNode* root = method.Body;
    // The same walk as in the index, so the action sections follow the order of its entries.
    for (const TActionNode* n = root; n != nullptr; n = TActionNode::NextInSubtree(n, root))
        if (n->Action != nullptr)
            WriteActionSection(*n->Action, output);
}
