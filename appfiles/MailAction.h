// TEmailSpecification: the Mail action ('mail', element "MailAction"). It
// stores the message fields as the application file gives them; its
// executor (datasources/MailExecutor.h) expands and checks them and has the
// MIME message built, and its data source (datasources/SmtpDataSource.h)
// sends the message and returns the SMTP transcript as the action's rows.
//
// Ownership: the action owns its texts and attachment items. Like every
// action it is only read once loaded (see QueryAction.h).
#pragma once

#include <cstdint>
#include <vector>

#include "appfiles/QueryAction.h"
#include "base/Text.h"

// Property ids of the Mail action.
enum : int32_t {
    kPropertyMailFrom = 180,
    kPropertyMailTo = 181,
    kPropertyMailCC = 182,
    kPropertyMailBCC = 183,
    kPropertyMailSubject = 184,
    kPropertyMailContentType = 185,
    kPropertyMailCharacterSet = 186,
    kPropertyMailWrap = 187,
    kPropertyMailCustomHeader = 188,
    kPropertyMailAttachment = 189,
    kPropertyMailBody = 190,
};

class TEmailSpecification : public TQuerySpecification {
public:
    // Kind code of the data source a Mail action accepts.
    static constexpr uint32_t kMailDataSourceKind = FourCharCode("EMAL");

    // Type code 'mail', content type "text/plain", character set
    // "iso-8859-1", record size 404.
    TEmailSpecification();
    ~TEmailSpecification() override;

    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The base comparison, the twelve texts and the attachment items, all
    // with letter case counting.
    bool IsEqual(const TQuerySpecification& other) const override;

    // Sections 'srvr' 'port' 'from' 'to  ' 'cc  ' 'bcc ' 'subj' 'body' 'ctyp'
    // 'cset' 'wrap' 'chdr', each only when its text is not empty; the
    // attachment items have no legacy form.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;

    // datasources/MailExecutor.cpp: a new TEmailDataSource and a new
    // TEmailQueryGenerator, owned by the caller.
    TDataSource* CreateDataSource(TQueryThread* thread) override;
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // Any mail data source (kind 'EMAL'); never none.
    bool AcceptsDataSource(TDataSource* connection, TQueryThread* thread) override;
    void Describe(CText& kind, CText& detail) const override;

    // After the base's ids 1 to 5: 180 to 188, 189 once per attachment item
    // and once more (index = count), then 190.
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // "MailAction": the non-empty texts as children, then always a
    // "ParameterList" with one "ParameterItem" per attachment item. Reading
    // sets every text from its child, so a missing child gives an empty text.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    CText Server;
    CText Port;
    CText From;
    CText To;
    CText CC;
    CText BCC;
    CText Subject;
    CText Body;
    CText ContentType;
    CText CharacterSet;
    CText CustomHeader;
    CText Wrap;
    // File paths, or texts that expand to a reference to an array of paths.
    std::vector<CText> Attachments;
};
