// The "Classes" part of a class file's XML document: its writer and reader.
// Method bodies go through the action-list writer and reader with a
// ClassMangler, so that every action is stored as class "." method "."
// name in the one "Actions" element.
#include "appfiles/AppFileErrors.h"
#include "appfiles/NameMangler.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "appfiles/ZarvoFile.h"

namespace {

const CText kTrueWord("TRUE");

// What one class file's bodies share while they are written or read: one
// context (its ID lookups are built once for the whole file) whose mangler
// is pointed at each method in turn.
struct BodyContext {
    BodyContext(dom::Document& document, dom::Element actions, dom::Element outputs,
                dom::Element dataSources)
        : context(document, actions, outputs, dataSources, mangler)
    {
    }
    // Declared before context because members are built in the order of declaration, and the
    // context is given this mangler when it is built.
    ClassMangler mangler;
    TXmlActionContext context;
};

// Turns the out-parameter call into a value that can be passed straight to setAttribute or
// WriteTextElement.
CText DataTypeName(uint32_t code)
{
    CText name;
    GetDataTypeName(code, name);
    return name;
}

// Appends a comment and then a new element named name to parent; null when
// the element cannot be made.
dom::Element AppendSection(dom::Document& document, dom::Element parent, const char* comment,
                           const char* name)
{
    if (comment != nullptr)
        parent.appendChild(document.createComment(CText(comment)));
    dom::Element element = document.createElement(name);
    if (!element.IsNull())
        parent.appendChild(element);
    return element;
}

// Points the shared mangler at this method and then writes its actions. SetMethod has to come
// first: with class Cart and method Total, an action Query1 is stored as Cart.Total.Query1, and a
// mangler left on the method before would file it under that one's name.
bool WriteBody(BodyContext& bodies, const CText& className, const TMethodDef& method,
               dom::Element holder)
{
    dom::Element implementation =
        AppendSection(bodies.context.document, holder, nullptr, "Implementation");
    if (implementation.IsNull())
        return false;
    bodies.mangler.SetMethod(className, method.Name);
    return WriteActionList(method.Body, implementation, bodies.context);
}

// On_Create or On_Destroy: the body, then its comments when there are some.
bool WriteSpecialMethod(BodyContext& bodies, const CText& className, const TMethodDef& method,
                        dom::Element classElement, const char* comment)
{
    dom::Document& document = bodies.context.document;
    dom::Element holder = AppendSection(document, classElement, comment,
                                        method.Name.GetString());
    if (holder.IsNull() || !WriteBody(bodies, className, method, holder))
        return false;
    return method.Comments.IsEmpty() ||
           !WriteTextElement(document, holder, "Comments", method.Comments).IsNull();
}

// Writes one MethodDef and stops at the first element that cannot be made. What was appended by
// then stays in the document, so a false result means that the whole document is to be dropped.
bool WriteMethod(BodyContext& bodies, const CText& className, const TMethodDef& method,
                 dom::Element methods)
{
    dom::Document& document = bodies.context.document;
    dom::Element element = AppendSection(document, methods, nullptr, "MethodDef");
    if (element.IsNull() || WriteTextElement(document, element, "Name", method.Name).IsNull())
        return false;
    // Made even for a method without parameters, because ReadMethod refuses a MethodDef that lacks
    // the list.
    dom::Element list = AppendSection(document, element, nullptr, "MethodParameterList");
    if (list.IsNull())
        return false;
    for (const TParameterDef& parameter : method.Parameters) {
        dom::Element item = AppendSection(document, list, nullptr, "MethodParameterItem");
        if (item.IsNull())
            return false;
        CText direction;
        GetDirectionName(parameter.Direction, direction);
        item.setAttribute("DataType", DataTypeName(parameter.DataType));
        item.setAttribute("Direction", direction);
        if (WriteTextElement(document, item, "Name", parameter.Name).IsNull())
            return false;
        if (!parameter.Comments.IsEmpty() &&
            WriteTextElement(document, item, "Comments", parameter.Comments).IsNull())
            return false;
    }
    if (!WriteBody(bodies, className, method, element))
        return false;
    if (!method.Comments.IsEmpty() &&
        WriteTextElement(document, element, "Comments", method.Comments).IsNull())
        return false;
    // The type is stored only together with a name; a method whose return value has no name loses
    // its type in the file. UseReturnValue below does not depend on either.
    if (!method.ReturnValueName.IsEmpty()) {
        if (WriteTextElement(document, element, "ReturnValueName", method.ReturnValueName).IsNull() ||
            WriteTextElement(document, element, "ReturnValueType",
                             DataTypeName(method.ReturnValueType))
                .IsNull())
            return false;
    }
    // The reader looks only at whether the element is there, not at its text, so false has to be
    // stored by leaving the element out.
    return !method.UseReturnValue ||
           !WriteTextElement(document, element, "UseReturnValue", kTrueWord).IsNull();
}

// Writes the parts that ReadClass insists on: the name, both special methods, Methods and
// Variables. The last two are made even when they stay empty, since a class without them does not
// read back.
bool WriteClass(BodyContext& bodies, const TClassDef& classDef, dom::Element classes)
{
    dom::Document& document = bodies.context.document;
    dom::Element element = AppendSection(document, classes, nullptr, "ClassDef");
    if (element.IsNull() || WriteTextElement(document, element, "Name", classDef.Name).IsNull())
        return false;
    if (!WriteSpecialMethod(bodies, classDef.Name, classDef.On_Create, element,
                            "Class constructor") ||
        !WriteSpecialMethod(bodies, classDef.Name, classDef.On_Destroy, element,
                            "Class destructor"))
        return false;
    dom::Element methods = AppendSection(document, element, "Methods of this class", "Methods");
    if (methods.IsNull())
        return false;
    for (const TMethodDef& method : classDef.Methods)
        if (!WriteMethod(bodies, classDef.Name, method, methods))
            return false;
    dom::Element variables =
        AppendSection(document, element, "Instance variables for this class", "Variables");
    if (variables.IsNull())
        return false;
    for (const TVariableDef& variable : classDef.Variables) {
        dom::Element item = AppendSection(document, variables, nullptr, "VariableDef");
        if (item.IsNull())
            return false;
        item.setAttribute("DataType", DataTypeName(variable.DataType));
        if (WriteTextElement(document, item, "Name", variable.Name).IsNull())
            return false;
    }
    return true;
}

}  // namespace

// Puts the Classes element before the given node and fills it class by class, while the actions of
// the bodies go to the separate actions element. The returned pointer is the caller's own document
// and only signals success; after null, the document may hold a half-written Classes element.
dom::Document* TZarvoFile::WriteClassesXML(dom::Element root, dom::Node before,
                                           dom::Element actions, dom::Element outputs,
                                           dom::Element dataSources, dom::Document& document)
{
    root.insertBefore(document.createComment(CText("Defined Classes")), before);
    dom::Element classes = document.createElement("Classes");
    if (classes.IsNull())
        return nullptr;
    root.insertBefore(classes, before);
    // Built once, outside the loop, so that the bodies of all classes go through the same lookups.
    BodyContext bodies(document, actions, outputs, dataSources);
    for (const TClassDef& classDef : Classes)
        if (!WriteClass(bodies, classDef, classes))
            return nullptr;
    return &document;
}

namespace {

// A type name as a code. A missing or empty name keeps the code as it is
// (Text for new parameters and variables): the writer leaves the name empty
// for a code it has no name for, and such a file must still read.
bool ReadDataType(const dom::Element& element, uint32_t& code)
{
    CText name = element.getAttribute("DataType");
    return name.IsEmpty() || ParseDataTypeName(name, code) == 0;
}

}  // namespace

namespace {

// Reads classes straight into the file's own class list, one ReadClass call for each element. A
// failure leaves the classes, methods and variables read so far in that list, so the caller has to
// treat the file as unusable. It keeps references only, so the file and the bodies must outlive
// it.
class ClassesReader {
public:
    ClassesReader(TZarvoFile& file, BodyContext& bodies, bool readBodies)
        : m_file(file), m_bodies(bodies), m_readBodies(readBodies)
    {
    }

    int16_t ReadClass(const dom::Element& element);

private:
    int16_t ReadBody(const CText& className, TMethodDef& method, const dom::Element& holder);
    int16_t ReadMethod(const CText& className, std::vector<TMethodDef>& methods,
                       const dom::Element& element);
    static int16_t ReadParameter(TMethodDef& method, const dom::Element& element);

    TZarvoFile& m_file;
    BodyContext& m_bodies;
    // When false, the structure is checked and names, parameters and variables are read, but the
    // action lists of the bodies stay empty.
    bool m_readBodies;
};

int16_t ClassesReader::ReadBody(const CText& className, TMethodDef& method,
                                const dom::Element& holder)
{
    // Looked for even when bodies are not wanted, so that a light read refuses the same incomplete
    // methods as a full one.
    dom::Element implementation = FindChildElement(holder, "Implementation");
    if (implementation.IsNull())
        return kErrorCorruptStructure;
    if (!m_readBodies)
        return kAppFileOk;
    m_bodies.mangler.SetMethod(className, method.Name);
    // A body read partly before a failure belongs to the method, which
    // frees it.
    return m_file.ReadActionList(method.Body, implementation, m_bodies.context);
}

// The name is checked before anything is added, so a parameter without one leaves no entry behind.
// A bad type or direction is found only after the entry exists, and the entry then stays in the
// method.
int16_t ClassesReader::ReadParameter(TMethodDef& method, const dom::Element& element)
{
    CText name, comments;
    ReadChildElementText(element, "Name", name);
    ReadChildElementText(element, "Comments", comments);
    if (name.IsEmpty())
        return kErrorCorruptStructure;
    method.Parameters.emplace_back(name);
    TParameterDef& parameter = method.Parameters.back();
    parameter.Comments = comments;
    CText direction = element.getAttribute("Direction");
    // A file may leave Direction out, which means an input parameter; a word that is present but
    // not known is an error.
    if (direction.IsEmpty())
        direction = "In";
    if (!ReadDataType(element, parameter.DataType) ||
        ParseDirectionName(direction, parameter.Direction) != 0)
        return kErrorCorruptStructure;
    return kAppFileOk;
}

// Appends the method first and fills it in place. The reference stays good because nothing else is
// added to the vector until this call returns; code that appends another method in here would
// leave it dangling.
int16_t ClassesReader::ReadMethod(const CText& className, std::vector<TMethodDef>& methods,
                                  const dom::Element& element)
{
    CText name;
    ReadChildElementText(element, "Name", name);
    if (name.IsEmpty())
        return kErrorCorruptStructure;
    methods.emplace_back(name);
    TMethodDef& method = methods.back();
    dom::Element parameters = FindChildElement(element, "MethodParameterList");
    // Checked before the parameters are read, so a method without a body is refused early.
    // ReadBody makes the same check for its other callers.
    if (parameters.IsNull() || FindChildElement(element, "Implementation").IsNull())
        return kErrorCorruptStructure;
    // The "*" takes elements of any name, so whatever element stands in the list is read as a
    // parameter and must have a Name.
    CChildElementIterator items(parameters, "*");
    for (dom::Element item = items.First(); !item.IsNull(); item = items.Next())
        if (int16_t status = ReadParameter(method, item); status != kAppFileOk)
            return status;
    if (int16_t status = ReadBody(className, method, element); status != kAppFileOk)
        return status;
    ReadChildElementText(element, "Comments", method.Comments);
    ReadChildElementText(element, "ReturnValueName", method.ReturnValueName);
    CText type;
    if (ReadChildElementText(element, "ReturnValueType", type))
        ParseDataTypeName(type, method.ReturnValueType);
    method.UseReturnValue = !FindChildElement(element, "UseReturnValue").IsNull();
    return kAppFileOk;
}

// Reads the name, then the two special methods, the methods and the variables. A class without a
// name is refused before it enters the list; later failures leave it there, partly filled.
int16_t ClassesReader::ReadClass(const dom::Element& element)
{
    CText name;
    ReadChildElementText(element, "Name", name);
    if (name.IsEmpty())
        return kErrorCorruptStructure;
    m_file.GetClassList().emplace_back(name);
    TClassDef& classDef = m_file.GetClassList().back();
    dom::Element methods = FindChildElement(element, "Methods");
    dom::Element variables = FindChildElement(element, "Variables");
    dom::Element onCreate = FindChildElement(element, "On_Create");
    dom::Element onDestroy = FindChildElement(element, "On_Destroy");
    // The whole frame is checked before the first body is read, so that a class with a missing
    // part fails without any of its actions being built.
    if (methods.IsNull() || variables.IsNull() || onCreate.IsNull() || onDestroy.IsNull() ||
        FindChildElement(onCreate, "Implementation").IsNull() ||
        FindChildElement(onDestroy, "Implementation").IsNull())
        return kErrorCorruptStructure;
    if (int16_t status = ReadBody(name, classDef.On_Create, onCreate); status != kAppFileOk)
        return status;
    if (int16_t status = ReadBody(name, classDef.On_Destroy, onDestroy); status != kAppFileOk)
        return status;
    ReadChildElementText(onCreate, "Comments", classDef.On_Create.Comments);
    ReadChildElementText(onDestroy, "Comments", classDef.On_Destroy.Comments);

    CChildElementIterator methodElements(methods, "*");
    for (dom::Element method = methodElements.First(); !method.IsNull();
         method = methodElements.Next())
        if (int16_t status = ReadMethod(name, classDef.Methods, method); status != kAppFileOk)
            return status;

    CChildElementIterator variableElements(variables, "*");
    for (dom::Element variable = variableElements.First(); !variable.IsNull();
         variable = variableElements.Next()) {
        CText variableName;
        ReadChildElementText(variable, "Name", variableName);
        if (variableName.IsEmpty())
            return kErrorCorruptStructure;
        classDef.Variables.emplace_back(variableName);
        if (!ReadDataType(variable, classDef.Variables.back().DataType))
            return kErrorCorruptStructure;
    }
    return kAppFileOk;
}

}  // namespace

// A null root counts as a wrong version, a root without Classes or Actions as a damaged file.
// Actions is required even when the bodies are skipped. Outputs and DataSources may be missing and
// are then passed on as null elements.
int16_t TZarvoFile::ReadClassesXML(dom::Element root, dom::Document& document, bool readBodies)
{
    if (root.IsNull())
        return kErrorBadFileVersion;
    dom::Element classes = FindChildElement(root, "Classes");
    dom::Element actions = FindChildElement(root, "Actions");
    if (classes.IsNull() || actions.IsNull())
        return kErrorCorruptStructure;
    BodyContext bodies(document, actions, FindChildElement(root, "Outputs"),
                       FindChildElement(root, "DataSources"));
    ClassesReader reader(*this, bodies, readBodies);
    // Only elements define classes (and methods, parameters and variables):
    // comments and blanks between them carry nothing.
    CChildElementIterator elements(classes, "*");
    for (dom::Element element = elements.First(); !element.IsNull(); element = elements.Next())
        if (int16_t status = reader.ReadClass(element); status != kAppFileOk)
            return status;
    return kAppFileOk;
}
