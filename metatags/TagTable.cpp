#include "metatags/TagTable.h"

#include <vector>

#include "metatags/ArgumentTags.h"
#include "metatags/ArrayMapTags.h"
#include "metatags/ArrayRowTags.h"
#include "metatags/ArraySortTags.h"
#include "metatags/ArrayTags.h"
#include "metatags/CalcTag.h"
#include "metatags/ConnectionTags.h"
#include "metatags/ChoiceListTag.h"
#include "metatags/DateTags.h"
#include "metatags/DomQueryTags.h"
#include "metatags/DomTags.h"
#include "metatags/EnvironmentTags.h"
#include "metatags/NextValTag.h"
#include "metatags/FlowTags.h"
#include "metatags/IfTags.h"
#include "metatags/StringTags.h"
#include "metatags/VariableTags.h"
#include "metatags/RequestTags.h"
#include "metatags/ResultRowTags.h"
#include "metatags/RowLoopTags.h"
#include "metatags/ServerStatusTags.h"
#include "metatags/UrlFetchTag.h"
#include "metatags/VariableInfoTags.h"
#include "metatags/FormatAttribute.h"
#include "metatags/KeywordTexts.h"
#include "metatags/PatternTags.h"

bool DeclineTag(uint8_t, CText*, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    return false;
}

// One row per tag index, in index order. "(no handler)" marks the words that
// never get one (closing words, else words, encoding and error-field names,
// and words read elsewhere), and index 165 is unused; the driver treats a
// null row as an unknown name. "(objects/)", "(datasources/)" and
// "(dbactions/)" mark the rows those folders register (RegisterTagHandler).
MetaTagHandler g_TagTable[kTagKeywordCount] = {
    nullptr,  // 1 FORM (no handler)
    ColTag,  // 2 @COL
    VarTag,  // 3 @VAR
    CgiParamTag,  // 4 @CGIPARAM
    NumRowsTag,  // 5 @NUMROWS
    CurRowTag,  // 6 @CURROW
    SearchArgTag,  // 7 @SEARCHARG
    PostArgTag,  // 8 @POSTARG
    ErrorsTag,  // 9 @ERRORS
    nullptr,  // 10 /@ERRORS (no handler)
    ErrorTag,  // 11 @ERROR
    nullptr,  // 12 CLASS (no handler)
    nullptr,  // 13 APPFILENAME (no handler)
    nullptr,  // 14 APPFILEPATH (no handler)
    nullptr,  // 15 POSITION (no handler)
    nullptr,  // 16 NUMBER1 (no handler)
    nullptr,  // 17 NUMBER2 (no handler)
    nullptr,  // 18 MESSAGE1 (no handler)
    nullptr,  // 19 MESSAGE2 (no handler)
    nullptr,  // 20 0 (no handler)
    nullptr,  // 21 HTML (no handler)
    nullptr,  // 22 URL (no handler)
    nullptr,  // 23 MULTILINE (no handler)
    IfTag,  // 24 @IF
    IfTag,  // 25 @IFEQUAL
    IfTag,  // 26 @IFEMPTY
    nullptr,  // 27 @ELSE (no handler)
    nullptr,  // 28 /@IF (no handler)
    nullptr,  // 29 @ENDIF (no handler)
    nullptr,  // 30 /@IFEQUAL (no handler)
    IncludeTag,  // 31 @INCLUDE
    ResultsTag,  // 32 @RESULTS
    PurgeResultsTag,  // 33 @PURGERESULTS
    CurrentDateTag,  // 34 @CURRENTDATE
    CurrentTimeTag,  // 35 @CURRENTTIME
    CurrentTimestampTag,  // 36 @CURRENTTIMESTAMP
    DateDiffTag,  // 37 @DATEDIFF
    DaysTag,  // 38 @DAYS
    DateToSecsTag,  // 39 @DATETOSECS
    TimeToSecsTag,  // 40 @TIMETOSECS
    TsToSecsTag,  // 41 @TSTOSECS
    RowsTag,  // 42 @ROWS
    nullptr,  // 43 /@ROWS (no handler)
    ActionResultTag,  // 44 @ACTIONRESULT
    CgiPathTag,  // 45 @CGIPATH
    CgiNameTag,  // 46 @CGINAME
    CgiTag,  // 47 @CGI
    UserReferenceTag,  // 48 @USERREFERENCE
    SetCookiesTag,  // 49 @SETCOOKIES
    nullptr,  // 50 Zarvo_UserReference (no handler)
    nullptr,  // 51 _UserReference (no handler)
    UserReferenceArgumentTag,  // 52 @USERREFERENCEARGUMENT
    UserReferenceCookieTag,  // 53 @USERREFERENCECOOKIE
    CalcTag,  // 54 @CALC
    VersionTag,  // 55 @VERSION
    nullptr,  // 56 @DBMS (datasources/)
    nullptr,  // 57 @DSTYPE (datasources/)
    nullptr,  // 58 @DSDATE (datasources/)
    nullptr,  // 59 @DSTIME (datasources/)
    nullptr,  // 60 @DSTIMESTAMP (datasources/)
    PlatformTag,  // 61 @PLATFORM
    CurrentActionTag,  // 62 @CURRENTACTION
    LengthTag,  // 63 @LENGTH
    OmitTag,  // 64 @OMIT
    KeepTag,  // 65 @KEEP
    UpperTag,  // 66 @UPPER
    LowerTag,  // 67 @LOWER
    LeftTag,  // 68 @LEFT
    RightTag,  // 69 @RIGHT
    SubstringTag,  // 70 @SUBSTRING
    ReplaceTag,  // 71 @REPLACE
    nullptr,  // 72 @REPLACEALL (no handler)
    LocateTag,  // 73 @LOCATE
    TrimTag,  // 74 @TRIM
    RTrimTag,  // 75 @RTRIM
    LTrimTag,  // 76 @LTRIM
    UrlEncodeTag,  // 77 @URLENCODE
    HtmlTag,  // 78 @HTML
    RandomTag,  // 79 @RANDOM
    AssignTag,  // 80 @ASSIGN
    AssignTag,  // 81 @SET
    TotalRowsTag,  // 82 @TOTALROWS
    MaxRowsTag,  // 83 @MAXROWS
    StartRowTag,  // 84 @STARTROW
    AbsRowTag,  // 85 @ABSROW
    AsciiTag,  // 86 @ASCII
    CharTag,  // 87 @CHAR
    nullptr,  // 88 @DSNUM (datasources/)
    nullptr,  // 89 MULTILINEHTML (no handler)
    nullptr,  // 90 METAHTML (no handler)
    ColumnTag,  // 91 @COLUMN
    ArrayTag,  // 92 @ARRAY
    ArgNamesTag,  // 93 @ARGNAMES
    ColsTag,  // 94 @COLS
    nullptr,  // 95 /@COLS (no handler)
    CommentTag,  // 96 @COMMENT
    nullptr,  // 97 /@COMMENT (no handler)
    ConnectionsTag,  // 98 @CONNECTIONS
    DeclineTag,  // 99 @COOKIENAMES
    CurColTag,  // 100 @CURCOL
    DebugTag,  // 101 @DEBUG
    nullptr,  // 102 /@DEBUG (no handler)
    DocsTag,  // 103 @DOCS
    ExitTag,  // 104 @EXIT
    DeclineTag,  // 105 @EXPIRE
    IsDateTag,  // 106 @ISDATE
    IsNumTag,  // 107 @ISNUM
    IsTimeTag,  // 108 @ISTIME
    IsTimestampTag,  // 109 @ISTIMESTAMP
    DeclineTag,  // 110 @JAVA
    nullptr,  // 111 /@JAVA (no handler)
    NextValTag,  // 112 @NEXTVAL
    NumColsTag,  // 113 @NUMCOLS
    PostArgNamesTag,  // 114 @POSTARGNAMES
    nullptr,  // 115 @SCRIPT (objects/)
    nullptr,  // 116 /@SCRIPT (no handler)
    SearchArgNamesTag,  // 117 @SEARCHARGNAMES
    VarInfoTag,  // 118 @VARINFO
    VarNamesTag,  // 119 @VARNAMES
    nullptr,  // 120 @ELSEIF (no handler)
    nullptr,  // 121 @ELSEIFEMPTY (no handler)
    nullptr,  // 122 @ELSEIFEQUAL (no handler)
    ServerStatusTag,  // 123 @SERVERSTATUS
    UrlTag,  // 124 @URL
    TimerTag,  // 125 @TIMER
    RegexTag,  // 126 @REGEX
    PurgeTag,  // 127 @PURGE
    TokenizeTag,  // 128 @TOKENIZE
    TmpFileNameTag,  // 129 @TMPFILENAME
    nullptr,  // 130 @NEXT (datasources/)
    nullptr,  // 131 @PREV (datasources/)
    ArgTag,  // 132 @ARG
    ForTag,  // 133 @FOR
    nullptr,  // 134 /@FOR (no handler)
    CipherTag,  // 135 @CIPHER
    SqlTag,  // 136 @SQL
    LiteralTag,  // 137 @LITERAL
    DumpDebugTag,  // 138 @DUMPDEBUG
    FormatTag,  // 139 @FORMAT
    AppFileTag,  // 140 @APPFILE
    AppFileNameTag,  // 141 @APPFILENAME
    AppFilePathTag,  // 142 @APPFILEPATH
    ToGmtTag,  // 143 @TOGMT
    SecsToDateTag,  // 144 @SECSTODATE
    SecsToTimeTag,  // 145 @SECSTOTIME
    SecsToTsTag,  // 146 @SECSTOTS
    nullptr,  // 147 JAVASCRIPT (no handler)
    nullptr,  // 148 NONE (no handler)
    nullptr,  // 149 SQL (no handler)
    SingleQuoteTag,  // 150 @SQ
    DoubleQuoteTag,  // 151 @DQ
    BackslashTag,  // 152 @BS
    SortTag,  // 153 @SORT
    DistinctTag,  // 154 @DISTINCT
    TransposeTag,  // 155 @TRANSPOSE
    UnionTag,  // 156 @UNION
    IntersectTag,  // 157 @INTERSECT
    FilterTag,  // 158 @FILTER
    MapTag,  // 159 @MAP
    PushTag,  // 160 @PUSH
    PopTag,  // 161 @POP
    UnshiftTag,  // 162 @UNSHIFT
    ShiftTag,  // 163 @SHIFT
    LineFeedTag,  // 164 @CRLF
    nullptr,  // 165 (unused)
    BangCommentTag,  // 166 @!
    nullptr,  // 167 @NUMAFFECTED (datasources/)
    BreakTag,  // 168 @BREAK
    ContinueTag,  // 169 @CONTINUE
    ExcludeTag,  // 170 @EXCLUDE
    nullptr,  // 171 /@EXCLUDE (no handler)
    AddRowsTag,  // 172 @ADDROWS
    DelRowsTag,  // 173 @DELROWS
    nullptr,  // 174 @METAOBJECTHANDLERS (objects/)
    nullptr,  // 175 @BIND (dbactions/)
    DomInsertTag,  // 176 @DOMINSERT
    nullptr,  // 177 /@DOMINSERT (no handler)
    DomReplaceTag,  // 178 @DOMREPLACE
    nullptr,  // 179 /@DOMREPLACE (no handler)
    DomDeleteTag,  // 180 @DOMDELETE
    ElementNameTag,  // 181 @ELEMENTNAME
    ElementAttributeTag,  // 182 @ELEMENTATTRIBUTE
    ElementAttributesTag,  // 183 @ELEMENTATTRIBUTES
    ElementValueTag,  // 184 @ELEMENTVALUE
    AppPathTag,  // 185 @APPPATH
    AppNameTag,  // 186 @APPNAME
    AppKeyTag,  // 187 @APPKEY
    DataSourceStatusTag,  // 188 @DATASOURCESTATUS
    nullptr,  // 189 Zarvo_CGIIP (no handler)
    nullptr,  // 190 Zarvo_Client (no handler)
    PurgeCacheTag,  // 191 @PURGECACHE
    ChoiceListTag,  // 192 @CHOICELIST
    VisitorIdTag,  // 193 @VISITORID
    ClassFileTag,  // 194 @CLASSFILE
    ClassFilePathTag,  // 195 @CLASSFILEPATH
    VarTag,  // 196 @GETPARAM
    AssignTag,  // 197 @SETPARAM
    IsAlphaTag,  // 198 @ISALPHA
    DomTag,  // 199 @DOM
    DomainTag,  // 200 @DOMAIN
    nullptr,  // 201 @OBJECTS (objects/)
    nullptr,  // 202 /@OBJECTS (no handler)
    nullptr,  // 203 @NULLOBJECT (objects/)
    nullptr,  // 204 @ISNULLOBJECT (objects/)
    nullptr,  // 205 @CREATEOBJECT (objects/)
    nullptr,  // 206 @NUMOBJECTS (objects/)
    nullptr,  // 207 @OBJECTAT (objects/)
    nullptr,  // 208 @CALLMETHOD (objects/)
    nullptr,  // 209 @VARPARAM (objects/)
    nullptr,  // 210 @RELOADCUSTOMTAGS (objects/)
    nullptr,  // 211 @CUSTOMTAGS (objects/)
    ConfigPathTag,  // 212 @CONFIGPATH
    ReloadConfigTag,  // 213 @RELOADCONFIG
    WebRootTag,  // 214 @WEBROOT
    CryptTag,  // 215 @CRYPT
};

MetaTagHandler TagTableHandler(int32_t index)
{
    return index >= 1 && index <= kTagKeywordCount ? g_TagTable[index - 1] : nullptr;
}

void RegisterTagHandler(int32_t index, MetaTagHandler handler)
{
    if (index >= 1 && index <= kTagKeywordCount)
        g_TagTable[index - 1] = handler;
}

namespace {

CustomTagDispatcher g_customTagDispatch = nullptr;

struct AssignmentFormEntry {
    int32_t tagIndex;
    AssignmentForm form;
};

std::vector<AssignmentFormEntry>& AssignmentForms()
{
    static std::vector<AssignmentFormEntry> forms;
    return forms;
}

}  // namespace

void RegisterCustomTagDispatch(CustomTagDispatcher dispatch)
{
    g_customTagDispatch = dispatch;
}

CustomTagDispatcher RegisteredCustomTagDispatch()
{
    return g_customTagDispatch;
}

void RegisterAssignmentForm(int32_t tagIndex, AssignmentForm form)
{
    for (AssignmentFormEntry& entry : AssignmentForms())
        if (entry.tagIndex == tagIndex) {
            entry.form = form;
            return;
        }
    AssignmentForms().push_back({tagIndex, form});
}

AssignmentForm FindAssignmentForm(const CText& valueTagName)
{
    for (const AssignmentFormEntry& entry : AssignmentForms())
        if (valueTagName.IsEqualText(TagKeyword(entry.tagIndex)))
            return entry.form;
    return nullptr;
}
