// TJavaQuerySpecification: the Java action ('jvvt', element "JavaAction").
// It names a bean or a class that a Java server runs for the request, the
// server's host and port, and a list of parameter texts. It only holds that
// description: its executor (datasources/JavaServerGenerator.h) expands the
// meta tags into copies of its own, and its data source
// (datasources/JavaServerDataSource.h) runs the exchange with the server,
// whose answer becomes the action's result rows.
//
// Ownership: the action owns its texts and parameters. Like every action it
// is only read once loaded (see QueryAction.h).
#pragma once

#include <cstdint>
#include <vector>

#include "appfiles/QueryAction.h"
#include "base/Text.h"

// Property ids of the Java action; 123 takes the parameter's position (from
// 1) as its index.
enum : int32_t {
    kPropertyJavaServer = 120,
    kPropertyJavaServerPort = 121,
    kPropertyJavaClassName = 122,
    kPropertyJavaParameter = 123,
};

class TJavaQuerySpecification : public TQuerySpecification {
public:
    // What the action names: a bean or a class; 0 until a reader set it.
    static constexpr uint32_t kBean = FourCharCode("bean");
    static constexpr uint32_t kClass = FourCharCode("jcls");
    // Kind code of the data source a Java action accepts.
    static constexpr uint32_t kJavaDataSourceKind = FourCharCode("java");

    TJavaQuerySpecification();
    ~TJavaQuerySpecification() override;

    // Kind, class name, server, port and a copy of every parameter, then the
    // base fields; into target, or into a new action when target is null.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The base comparison, then kind, server, port, class name and the
    // parameters in order, letter case counting.
    bool IsEqual(const TQuerySpecification& other) const override;

    // Sections 'name' 'host' 'port' (each only when not empty), 'type' (a
    // big-endian word) and 'argu' (a big-endian count, then that many
    // NUL-terminated texts), both always. A section that cannot be read
    // leaves its field as it was.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;

    // datasources/JavaServerGenerator.cpp: a new TJavaDataSource (empty name
    // and host) and a new TJavaQueryGenerator, owned by the caller.
    TDataSource* CreateDataSource(TQueryThread* thread) override;
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // Any Java data source (kind 'java'), so one cached connection object
    // serves every Java action; never none.
    bool AcceptsDataSource(TDataSource* connection, TQueryThread* thread) override;
    void Describe(CText& kind, CText& detail) const override;

    // After the base's ids: 120, 121, 122, then (123, 1) .. (123, count).
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // "JavaAction" with the "Type" attribute ("Bean" or "Class"), the
    // children "Class", "JavaServer", "JavaServerPort" (always) and a
    // "ParameterList" of "ParameterItem"s (always, even when empty). Reading
    // a "Type" other than exactly "Bean" or "Class" gives -510.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    CText ClassName;
    uint32_t Kind = 0;
    CText JavaServer;
    CText JavaServerPort;
    // The parameter texts in order; may hold meta tags.
    std::vector<CText> Parameters;
};
