// TQueryDocs: the documentation page of an application file or class file,
// the HTML that <@DOCS> inserts. It shows the file's header data, a table of
// contents with one linked entry per action (indented by nesting), one
// section per action with its kind and settings, and for a class file one
// section per class with its methods and instance variables.
//
// Every text taken from the file (titles, comments, names, SQL, values) is
// HTML-encoded on its way into the page, so that a file cannot put markup
// or script into the page that documents it, and "<@" left in a section is
// shown rather than expanded by the page's tag pass.
//
// Ownership: one object serves one <@DOCS> tag (made, loaded, generated,
// destroyed on the request thread under the process-wide lock). A file
// taken from the application-file cache holds one use until the destructor
// gives it back, also when Load refused it as enveloped; the request's own
// file is borrowed and never given back. The file is only read.
//
// The tables of action kinds whose classes live above appfiles/ (database
// and object actions) are written by those folders: each registers its
// writers (RegisterKindTables, RegisterOutputsItems) from its registration
// function, which RegisterAllSubsystems (server/Subsystems.h) calls once at
// start-up before a second thread runs; the lists are only read after.
//
// Page fragments are built by appending to the caller's output; templates
// are filled slot by slot in order ("___" marks a slot), never by editing
// a text in place, so a page costs time linear in its size.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/Text.h"
#include "threads/Threads.h"

class TClassDef;
class TMethodDef;
class TQueryApplication;
class TQuerySpecification;
class TQueryThread;
class TZarvoFile;
struct TActionNode;

class TQueryDocs {
public:
    TQueryDocs() = default;
    TQueryDocs(const TQueryDocs&) = delete;
    TQueryDocs& operator=(const TQueryDocs&) = delete;
    // Gives a file taken from the cache back to it.
    virtual ~TQueryDocs();

    // 0, or -101 when the file cannot be had or is enveloped: the loaded
    // file does not say whether its envelope was run-only or protected, and
    // neither kind may show its actions. An empty path
    // describes the request's own application file; any other path is an
    // application-file name resolved as the request resolves the files it
    // runs (the same confinement: a name that climbs out is refused).
    // Errors the cache reports while looking are not kept: a failed load
    // is silent.
    int16_t Load(const CText& path, TQueryThread* thread) REQUIRES(GetGlobalLock());
    // Appends the whole page to output. Nothing without a loaded file.
    void Generate(CText& output);

    // A writer of the tables of some action kinds: writes those of action
    // into output and returns true when action is of its kinds, else
    // returns false and leaves output alone.
    using KindWriter = bool (*)(const TQuerySpecification& action, CText& output);
    // Tables of a section: the kinds of appfiles/ first, then the writers
    // registered here, in the order registered; an action none takes shows
    // the condition of an If, ElseIf or While, if it has one.
    static void RegisterKindTables(KindWriter writer);
    // Items of the outputs list after the output texts: every registered
    // writer adds what it has for the action (its <LI> items).
    static void RegisterOutputsItems(KindWriter writer);

    // Sections and entries of one action; containers get neither.
    void WriteContentsEntry(const TQuerySpecification& action, CText& output) const;
    void WriteActionSection(const TQuerySpecification& action, CText& output) const;
    void WriteOutputsList(const TQuerySpecification& action, CText& output) const;

    // The section of the current class (set by Generate).
    CText WriteClassSection() const;
    // 1: the method index; 2: the method details.
    CText WriteMethods(int mode) const;
    // 1: the variable names; 2: nothing.
    CText WriteInstanceVariables(int mode) const;

    // The label shown for an action kind ("Search", "Branch", ...).
    static const char* GetKindLabel(const TQuerySpecification& action);
    static const char* GetTypeWord(uint32_t dataType);
    static const char* GetDirectionWord(uint32_t direction);
    // "<CENTER>word</CENTER>"; code 0: the first four characters of text,
    // read as a code.
    static void AppendOperatorWord(const CText& text, CText& output, uint32_t code);

    // Appends templ with its slots ("___") filled by values in order; a
    // missing value leaves its slot empty.
    static void AppendFilled(CText& output, const char* templ,
                             std::initializer_list<CText> values);
    // The boxed tables: an outer one-cell table whose first row holds the
    // centred heading and whose second row opens a bordered table for the
    // rows that follow (closed with kBoxEnd).
    struct Row {
        const char* label;
        CText value;
    };
    static void OpenBox(CText& output, const char* heading, bool halfWidth);
    static void AppendLabelRows(CText& output, std::initializer_list<Row> rows);
    static void AppendBox(CText& output, const char* heading, std::initializer_list<Row> rows);
    static constexpr char kOneCellRow[] = "\n<TR><TD><TT>___</TT></TD></TR>";
    static constexpr char kTableEnd[] = "\n</TABLE><BR>";
    static constexpr char kBoxEnd[] = "\n</TABLE>\n</TABLE>";

    // Text from the file made safe for the page: & < > " become entities,
    // and with blanks set every blank becomes &nbsp; (outputs keep their
    // spacing visible).
    static CText Encode(const CText& text, bool blanks = false);

private:
    void WriteMethodDetails(const TMethodDef& method, CText& output) const;

    TZarvoFile* m_file = nullptr;
    // Equal to m_file when the request's own file is described.
    TZarvoFile* m_ownFile = nullptr;
    TQueryApplication* m_application = nullptr;
    // Empty for the request's own file.
    CText m_path;
    // The class whose section is being written; null outside class sections.
    const TClassDef* m_currentClass = nullptr;
};
