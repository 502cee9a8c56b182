// The documentation page: loading the file, the page frame, the header
// data and the table of contents, and the fill and encoding rules every
// section shares.
#include "appfiles/docs/QueryDocs.h"

#include <cstring>
#include <vector>

#include "appfiles/ActionNode.h"
#include "appfiles/ClassDef.h"
#include "appfiles/LegacyGotoActions.h"
#include "appfiles/QueryAction.h"
#include "appfiles/ZarvoFile.h"
#include "base/ErrorNumbers.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// Turns one application or class file into an HTML page that is appended to the caller's text.
// Load must run first: it picks the request's own file or one from the cache and keeps the pointer
// in m_file, which Generate reads and the destructor may give back. Generate writes the header
// data, then walks the action tree twice, so that the whole table of contents stands before the
// first action section, and adds class sections for a class file. Text taken from the file goes
// through Encode before AppendFilled places it, because AppendFilled encodes nothing itself.
constexpr char kHeaderTemplate[] =
    "<H3>___</H3> Title: <B>___</B><BR> Author: <B>___</B><BR> Version: <B>___</B><BR> "
    "Debug: <B>___</B><BR> <P> <I>___</I> </P>";
// Browsers collapse ordinary blanks, so one level of indentation is made of non-breaking ones.
constexpr char kIndentUnit[] = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

// Containers sit between an action and its owner, so counting them would double each level. An
// ElseIf or Else hangs below its If in the tree but has to line up with it, so it adds nothing
// either.
bool AddsIndent(const TQuerySpecification* action)
{
    if (action == nullptr)
        return false;
    const uint32_t code = action->GetTypeCode();
    return code != kActionContainer && code != kActionElseIf && code != kActionElse;
}

}  // namespace

TQueryDocs::~TQueryDocs()
{
    // m_ownFile is set only for an empty path, so a file equal to it is borrowed and must not be
    // released.
    if (m_file != nullptr && m_file != m_ownFile && m_application != nullptr) {
        GlobalLockHolder held;
        m_application->ReleaseApplicationFile(m_file);
    }
}

// A named path without an application leaves file null and ends in the same error as a failed
// lookup.
int16_t TQueryDocs::Load(const CText& path, TQueryThread* thread)
{
    m_currentClass = nullptr;
    m_application = thread->Server();
    TZarvoFile* file = nullptr;
    if (path.IsEmpty()) {
        file = thread->GetCurrentAppFile();
        m_ownFile = file;
    } else if (m_application != nullptr) {
        // The page reports nothing of its own when the file cannot be had:
        // what the cache added to the request's errors while looking goes.
        const uint32_t errorsBefore = thread->GetErrorCount();
        file = m_application->GetApplicationFile(path, thread);
        // Removing from the end keeps the earlier errors in place: with 2 before and 4 after the
        // lookup, indexes 3 and 2 go.
        while (thread->GetErrorCount() > errorsBefore)
            thread->errors.RemoveAt(thread->GetErrorCount() - 1);
    }
    // Stored before the envelope check, so that the destructor can still release a refused file.
    // Generate tests m_file only for null, so the caller has to stop on a nonzero result.
    m_file = file;
    if (file == nullptr || file->IsEnveloped())
        return static_cast<int16_t>(errnum::kDataSourceGeneral);
    m_path.AssignText(path);
    return 0;
}

void TQueryDocs::Generate(CText& output)
{
    if (m_file == nullptr)
        return;
    CText comments, revision, author, title;
    m_file->GetComments(comments);
    m_file->GetRevision(revision);
    m_file->GetAuthor(author);
    title.AssignText(m_file->Title);
    // The values must keep the order of the template's slots; the revision fills the one labelled
    // Version. The path is empty for the request's own file, which leaves the heading blank.
    AppendFilled(output, kHeaderTemplate,
                 {Encode(m_path), Encode(title), Encode(author), Encode(revision),
                  CText(m_file->IsDebug() ? "on" : "off"), Encode(comments)});

    TActionNode* root = m_file->GetActionTree();
    for (TActionNode* n = root; n != nullptr; n = TActionNode::NextInSubtree(n, root))
        if (n->Action != nullptr)
            WriteContentsEntry(*n->Action, output);
    for (TActionNode* n = root; n != nullptr; n = TActionNode::NextInSubtree(n, root))
        if (n->Action != nullptr)
            WriteActionSection(*n->Action, output);

    if (m_file->GetKind() != kFileKindClass)
        return;
    // The list is walked by name: the class found may be any in the list,
    // and a name the file cannot find gets no section.
    std::vector<CText> names;
    // The names are copied first, so no iterator into the class list is held while sections are
    // written.
    for (const TClassDef& c : m_file->GetClassList())
        names.push_back(c.Name);
    for (const CText& name : names) {
        const TClassDef* found = m_file->FindClass(name);
        if (found == nullptr)
            continue;
        m_currentClass = found;
        output.AppendText(WriteClassSection());
    }
    m_currentClass = nullptr;
}

void TQueryDocs::WriteContentsEntry(const TQuerySpecification& action, CText& output) const
{
    if (action.GetTypeCode() == kActionContainer)
        return;
    output.AppendString("\n<B>");
    const TActionNode* node = action.GetNode();
    // The climb starts at the action itself, so a Search at the top level gets one unit and one in
    // the body of a top-level If gets two. An Else of that If gets one, from the If alone. A node
    // that is its own parent ends the climb.
    while (node != nullptr && node->Parent != node) {
        if (AddsIndent(node->Action))
            output.AppendString(kIndentUnit);
        node = node->Parent;
    }
    // Encoding covers double quotes too, which keeps a name from ending the HREF attribute early.
    const CText name = Encode(action.GetNameText());
    AppendFilled(output, "<A HREF=\"#___\">___</A></B>  [___]<BR>",
                 {name, name, CText(GetKindLabel(action))});
}

const char* TQueryDocs::GetKindLabel(const TQuerySpecification& action)
{
    struct Label {
        uint32_t code;
        const char* label;
    };
    static const Label kLabels[] = {
        {kActionNull, "Results"},
        {kActionCustom, "CustomSQL"},
        {kActionMail, "Email"},
        {kActionSearch, "Search"},
        {kActionInsert, "Insert"},
        {kActionUpdate, "Update"},
        {kActionDelete, "Delete"},
        {kActionCommandLine, "External"},
        {kActionExternalDll, "External"},
        {kActionFile, "File"},
        {kActionJava, "External"},
        {kActionScript, "Script"},
        {kActionBranch, "Branch"},
        {kActionBranchTrue, "Branch"},
        {kActionStop, "Return"},
        {kActionCreateObject, "CreateObjectInstance"},
        {kActionObjectsLoop, "ObjectLoop"},
        {kActionGroup, "Group"},
        {kActionAssign, "Assign"},
        {kActionWhile, "While"},
        {kActionFor, "For"},
        {kActionBreak, "Break"},
        {kActionIf, "If"},
        {kActionElseIf, "Elseif"},
        {kActionElse, "Else"},
        {kActionBeginTransaction, "TransactionOpen"},
        {kActionEndTransaction, "TransactionClose"},
        {kActionSearchBuilder, "SearchGroup"},
        {kActionNewRecordBuilder, "InsertGroup"},
        {kActionCallMethod, "Call Method Action"},
        {kActionPresentation, "Presentation"},
    };
    const uint32_t code = action.GetTypeCode();
    // A goto has no fixed label, so it is settled before the table: with a target name it reads as
    // a branch, without one as a return.
    if (code == kActionGoto) {
        const auto* jump = dynamic_cast<const TControlFlowSpecification*>(&action);
        return jump != nullptr && !jump->TargetName.IsEmpty() ? "Branch" : "Return";
    }
    for (const Label& l : kLabels)
        if (l.code == code)
            return l.label;
    return "unknown";
}

// Only the template is searched for slots, so underscores inside a value are never taken for one.
// Values beyond the last slot are ignored.
void TQueryDocs::AppendFilled(CText& output, const char* templ,
                              std::initializer_list<CText> values)
{
    const CText* value = values.begin();
    const char* rest = templ;
    for (const char* slot = std::strstr(rest, "___"); slot != nullptr;
         slot = std::strstr(rest, "___")) {
        CText piece;
        piece.AssignBytes(rest, static_cast<uint32_t>(slot - rest));
        output.AppendText(piece);
        if (value != values.end())
            output.AppendText(*value++);
        rest = slot + 3;
    }
    output.AppendString(rest);
}

// Copies the stretches between special characters in one piece each. For "a<b" the loop appends
// "a" and the entity, sets plain to 2, and the tail "b" follows after the loop. Single quotes pass
// unchanged, so attributes filled with the result need double quotes.
CText TQueryDocs::Encode(const CText& text, bool blanks)
{
    CText out = CText::WithCapacity(text.GetCharCount());
    const char* s = text.GetString();
    const uint32_t n = text.GetCharCount();
    uint32_t plain = 0;  // start of the run not yet copied
    CText run;
    for (uint32_t i = 0; i < n; ++i) {
        const char* entity = nullptr;
        switch (s[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case ' ': entity = blanks ? "&nbsp;" : nullptr; break;
        default: break;
        }
        if (entity == nullptr)
            continue;
        run.AssignBytes(s + plain, i - plain);
        out.AppendText(run).AppendString(entity);
        plain = i + 1;
    }
    // Without any special character plain is still 0, and this copies the whole text.
    run.AssignBytes(s + plain, n - plain);
    return out.AppendText(run);
}
