// The keyword text slots: the start-up copy of the keyword table that the
// whole program reads. One owned CText pointer per keyword, in one array per
// category (element index-1 holds the text of index), plus the month names
// and the afternoon designator. A slot owns its text. LoadKeywordTexts fills the slots and builds
// the tag trie once, before any request thread runs; FreeKeywordTexts
// deletes the texts when the server object goes. In between the slots are
// only read, without a lock.
//
// A tag, attribute or configuration word is named in code by its category
// and index (the enums below), never by a second copy of its text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/Keywords.h"
#include "base/Text.h"

// One category's slots; element index-1 holds the text of index.
template <int32_t N>
using KeywordSlots = std::array<std::unique_ptr<CText>, N>;

// Number of slots loaded per category.
constexpr int32_t kTagKeywordCount = 215;          // 12900
constexpr int32_t kCgiFieldKeywordCount = 24;      // 12800
constexpr int32_t kErrorClassKeywordCount = 6;     // 13000
constexpr int32_t kConfigNameKeywordCount = 102;   // 12901
constexpr int32_t kTagAttributeKeywordCount = 137; // 12902
constexpr int32_t kConfigKeyKeywordCount = 80;     // 12903
constexpr int32_t kReferenceKeywordCount = 1;      // 12904: "@__REF" only
constexpr int32_t kDataSourceKeyKeywordCount = 3;  // 12905
constexpr int32_t kDomainKeyKeywordCount = 2;      // 12909
constexpr int32_t kObjectRuleKeyKeywordCount = 2;  // 12910
constexpr int32_t kObjectRuleKeywordCount = 4;     // 12911

// The slot arrays; null before LoadKeywordTexts and after FreeKeywordTexts.
extern KeywordSlots<kTagKeywordCount> g_TagKeywords;
extern KeywordSlots<kCgiFieldKeywordCount> g_CgiFieldKeywords;
extern KeywordSlots<kErrorClassKeywordCount> g_ErrorClassKeywords;
extern KeywordSlots<kConfigNameKeywordCount> g_ConfigNameKeywords;
extern KeywordSlots<kTagAttributeKeywordCount> g_TagAttributeKeywords;
extern KeywordSlots<kConfigKeyKeywordCount> g_ConfigKeyKeywords;
extern KeywordSlots<kReferenceKeywordCount> g_ReferenceKeywords;
extern KeywordSlots<kDataSourceKeyKeywordCount> g_DataSourceKeyKeywords;
extern KeywordSlots<kDomainKeyKeywordCount> g_DomainKeyKeywords;
extern KeywordSlots<kObjectRuleKeyKeywordCount> g_ObjectRuleKeyKeywords;
extern KeywordSlots<kObjectRuleKeywordCount> g_ObjectRuleKeywords;

// Month names as the "C" locale's strftime writes them ("%b" and "%B"),
// month 0 = January, and the afternoon designator ("%p" at 20:00).
extern KeywordSlots<12> g_MonthAbbreviations;
extern KeywordSlots<12> g_MonthNames;
extern std::unique_ptr<CText> g_PMDesignator;

// Fills every slot from the keyword table (a missing row gives an empty
// text), builds the tag trie from the 215 tag names and the tag table, and
// formats the month names and the afternoon designator. Texts already loaded
// are replaced.
void LoadKeywordTexts();
// Deletes every slot's text and sets the slot to null; the trie stays.
void FreeKeywordTexts();

// The slot of (category, index); null for a category or index without a
// slot, and before loading.
CText* KeywordSlot(int32_t category, int32_t index);
// The slot's text; an empty text where KeywordSlot gives null.
const CText& KeywordText(int32_t category, int32_t index);

// Indices of category 12900: tag names and the words of tags. The tag index
// of a tag is its index here.
enum TagIndex : int32_t {
    kTagWordFORM = 1,
    kTagCOL = 2,
    kTagVAR = 3,
    kTagCGIPARAM = 4,
    kTagNUMROWS = 5,
    kTagCURROW = 6,
    kTagSEARCHARG = 7,
    kTagPOSTARG = 8,
    kTagERRORS = 9,
    kTagEndERRORS = 10,
    kTagERROR = 11,
    kTagWordCLASS = 12,
    kTagWordAPPFILENAME = 13,
    kTagWordAPPFILEPATH = 14,
    kTagWordPOSITION = 15,
    kTagWordNUMBER1 = 16,
    kTagWordNUMBER2 = 17,
    kTagWordMESSAGE1 = 18,
    kTagWordMESSAGE2 = 19,
    kTagWord0 = 20,
    kTagWordHTML = 21,
    kTagWordURL = 22,
    kTagWordMULTILINE = 23,
    kTagIF = 24,
    kTagIFEQUAL = 25,
    kTagIFEMPTY = 26,
    kTagELSE = 27,
    kTagEndIF = 28,
    kTagENDIF = 29,
    kTagEndIFEQUAL = 30,
    kTagINCLUDE = 31,
    kTagRESULTS = 32,
    kTagPURGERESULTS = 33,
    kTagCURRENTDATE = 34,
    kTagCURRENTTIME = 35,
    kTagCURRENTTIMESTAMP = 36,
    kTagDATEDIFF = 37,
    kTagDAYS = 38,
    kTagDATETOSECS = 39,
    kTagTIMETOSECS = 40,
    kTagTSTOSECS = 41,
    kTagROWS = 42,
    kTagEndROWS = 43,
    kTagACTIONRESULT = 44,
    kTagCGIPATH = 45,
    kTagCGINAME = 46,
    kTagCGI = 47,
    kTagUSERREFERENCE = 48,
    kTagSETCOOKIES = 49,
    kTagWordZarvo_UserReference = 50,
    kTagWord_UserReference = 51,
    kTagUSERREFERENCEARGUMENT = 52,
    kTagUSERREFERENCECOOKIE = 53,
    kTagCALC = 54,
    kTagVERSION = 55,
    kTagDBMS = 56,
    kTagDSTYPE = 57,
    kTagDSDATE = 58,
    kTagDSTIME = 59,
    kTagDSTIMESTAMP = 60,
    kTagPLATFORM = 61,
    kTagCURRENTACTION = 62,
    kTagLENGTH = 63,
    kTagOMIT = 64,
    kTagKEEP = 65,
    kTagUPPER = 66,
    kTagLOWER = 67,
    kTagLEFT = 68,
    kTagRIGHT = 69,
    kTagSUBSTRING = 70,
    kTagREPLACE = 71,
    kTagREPLACEALL = 72,
    kTagLOCATE = 73,
    kTagTRIM = 74,
    kTagRTRIM = 75,
    kTagLTRIM = 76,
    kTagURLENCODE = 77,
    kTagHTML = 78,
    kTagRANDOM = 79,
    kTagASSIGN = 80,
    kTagSET = 81,
    kTagTOTALROWS = 82,
    kTagMAXROWS = 83,
    kTagSTARTROW = 84,
    kTagABSROW = 85,
    kTagASCII = 86,
    kTagCHAR = 87,
    kTagDSNUM = 88,
    kTagWordMULTILINEHTML = 89,
    kTagWordMETAHTML = 90,
    kTagCOLUMN = 91,
    kTagARRAY = 92,
    kTagARGNAMES = 93,
    kTagCOLS = 94,
    kTagEndCOLS = 95,
    kTagCOMMENT = 96,
    kTagEndCOMMENT = 97,
    kTagCONNECTIONS = 98,
    kTagCOOKIENAMES = 99,
    kTagCURCOL = 100,
    kTagDEBUG = 101,
    kTagEndDEBUG = 102,
    kTagDOCS = 103,
    kTagEXIT = 104,
    kTagEXPIRE = 105,
    kTagISDATE = 106,
    kTagISNUM = 107,
    kTagISTIME = 108,
    kTagISTIMESTAMP = 109,
    kTagJAVA = 110,
    kTagEndJAVA = 111,
    kTagNEXTVAL = 112,
    kTagNUMCOLS = 113,
    kTagPOSTARGNAMES = 114,
    kTagSCRIPT = 115,
    kTagEndSCRIPT = 116,
    kTagSEARCHARGNAMES = 117,
    kTagVARINFO = 118,
    kTagVARNAMES = 119,
    kTagELSEIF = 120,
    kTagELSEIFEMPTY = 121,
    kTagELSEIFEQUAL = 122,
    kTagSERVERSTATUS = 123,
    kTagURL = 124,
    kTagTIMER = 125,
    kTagREGEX = 126,
    kTagPURGE = 127,
    kTagTOKENIZE = 128,
    kTagTMPFILENAME = 129,
    kTagNEXT = 130,
    kTagPREV = 131,
    kTagARG = 132,
    kTagFOR = 133,
    kTagEndFOR = 134,
    kTagCIPHER = 135,
    kTagSQL = 136,
    kTagLITERAL = 137,
    kTagDUMPDEBUG = 138,
    kTagFORMAT = 139,
    kTagAPPFILE = 140,
    kTagAPPFILENAME = 141,
    kTagAPPFILEPATH = 142,
    kTagTOGMT = 143,
    kTagSECSTODATE = 144,
    kTagSECSTOTIME = 145,
    kTagSECSTOTS = 146,
    kTagWordJAVASCRIPT = 147,
    kTagWordNONE = 148,
    kTagWordSQL = 149,
    kTagSQ = 150,
    kTagDQ = 151,
    kTagBS = 152,
    kTagSORT = 153,
    kTagDISTINCT = 154,
    kTagTRANSPOSE = 155,
    kTagUNION = 156,
    kTagINTERSECT = 157,
    kTagFILTER = 158,
    kTagMAP = 159,
    kTagPUSH = 160,
    kTagPOP = 161,
    kTagUNSHIFT = 162,
    kTagSHIFT = 163,
    kTagCRLF = 164,
    // 165 unused
    kTagBang = 166,
    kTagNUMAFFECTED = 167,
    kTagBREAK = 168,
    kTagCONTINUE = 169,
    kTagEXCLUDE = 170,
    kTagEndEXCLUDE = 171,
    kTagADDROWS = 172,
    kTagDELROWS = 173,
    kTagMETAOBJECTHANDLERS = 174,
    kTagBIND = 175,
    kTagDOMINSERT = 176,
    kTagEndDOMINSERT = 177,
    kTagDOMREPLACE = 178,
    kTagEndDOMREPLACE = 179,
    kTagDOMDELETE = 180,
    kTagELEMENTNAME = 181,
    kTagELEMENTATTRIBUTE = 182,
    kTagELEMENTATTRIBUTES = 183,
    kTagELEMENTVALUE = 184,
    kTagAPPPATH = 185,
    kTagAPPNAME = 186,
    kTagAPPKEY = 187,
    kTagDATASOURCESTATUS = 188,
    kTagWordZarvo_CGIIP = 189,
    kTagWordZarvo_Client = 190,
    kTagPURGECACHE = 191,
    kTagCHOICELIST = 192,
    kTagVISITORID = 193,
    kTagCLASSFILE = 194,
    kTagCLASSFILEPATH = 195,
    kTagGETPARAM = 196,
    kTagSETPARAM = 197,
    kTagISALPHA = 198,
    kTagDOM = 199,
    kTagDOMAIN = 200,
    kTagOBJECTS = 201,
    kTagEndOBJECTS = 202,
    kTagNULLOBJECT = 203,
    kTagISNULLOBJECT = 204,
    kTagCREATEOBJECT = 205,
    kTagNUMOBJECTS = 206,
    kTagOBJECTAT = 207,
    kTagCALLMETHOD = 208,
    kTagVARPARAM = 209,
    kTagRELOADCUSTOMTAGS = 210,
    kTagCUSTOMTAGS = 211,
    kTagCONFIGPATH = 212,
    kTagRELOADCONFIG = 213,
    kTagWEBROOT = 214,
    kTagCRYPT = 215,
};

// Indices of category 12902: tag attribute names. NUM and VALUES appear twice
// in the table; their second rows are kAttrSortNUM and kAttrListVALUES.
enum TagAttributeIndex : int32_t {
    kAttrACTION = 1,
    kAttrCHARS = 2,
    kAttrENCODING = 3,
    kAttrEXPR = 4,
    kAttrFORMAT = 5,
    kAttrFROM = 6,
    kAttrHIGH = 7,
    kAttrITEM = 8,
    kAttrLENGTH = 9,
    kAttrLOW = 10,
    kAttrNAME = 11,
    kAttrARRAY1 = 12,
    kAttrARRAY2 = 13,
    kAttrNUM = 14,
    kAttrOFFSET = 15,
    kAttrPATH = 16,
    kAttrPRECISION = 17,
    kAttrRESOLVE = 18,
    kAttrSUBSTRING = 19,
    kAttrTARGET = 20,
    kAttrVALUE = 21,
    kAttrVALUE1 = 22,
    kAttrVALUE2 = 23,
    kAttrVALUES = 24,
    kAttrSCOPE = 25,
    kAttrSCOPE1 = 26,
    kAttrSCOPE2 = 27,
    kAttrROWS = 28,
    kAttrCOLS = 29,
    kAttrRDELIM = 30,
    kAttrCDELIM = 31,
    kAttrUSERREF = 32,
    kAttrATTRIBUTE = 33,
    kAttrAPREFIX = 34,
    kAttrASUFFIX = 35,
    kAttrRPREFIX = 36,
    kAttrRSUFFIX = 37,
    kAttrCPREFIX = 38,
    kAttrCSUFFIX = 39,
    kAttrNONE = 40,
    kAttrTYPE = 41,
    kAttrPUSH = 42,
    kAttrARRAY = 43,
    kAttrSTEP = 44,
    kAttrSEARCH = 45,
    kAttrPOST = 46,
    kAttrIMAGE = 47,
    kAttrSTART = 48,
    kAttrSTOP = 49,
    kAttrCOOKIE = 50,
    kAttrCODE = 51,
    kAttrDATE = 52,
    kAttrDATE1 = 53,
    kAttrDATE2 = 54,
    kAttrDAYS = 55,
    kAttrFILE = 56,
    kAttrINFORMAT = 57,
    kAttrPART = 58,
    kAttrNUMCHARS = 59,
    kAttrSTR = 60,
    kAttrFINDSTR = 61,
    kAttrREPLACESTR = 62,
    kAttrPOSITION = 63,
    kAttrTIME = 64,
    kAttrTS = 65,
    kAttrLOCATION = 66,
    kAttrBASE = 67,
    kAttrBLOCK = 68,
    kAttrEXPIRES = 69,
    kAttrDOMAIN = 70,
    kAttrSECURE = 71,
    kAttrLITERAL = 72,
    kAttrLEVEL = 73,
    kAttrKEY = 74,
    kAttrASTEXT = 75,
    kAttrTRUE = 76,
    kAttrFALSE = 77,
    kAttrUSERAGENT = 78,
    kAttrCOLUMN = 79,
    kAttrDIRECTION = 80,
    kAttrUNIQUE = 81,
    kAttrSECS = 82,
    kAttrCHAR = 83,
    kAttrCOMMENT = 84,
    kAttrLANGUAGE = 85,
    kAttrJAVASCRIPT = 86,
    kAttrPERL = 87,
    kAttrTIMEOUT = 88,
    kAttrASC = 89,
    kAttrDESC = 90,
    kAttrDICT = 91,
    kAttrSortNUM = 92,
    kAttrALPHA = 93,
    kAttrSMART = 94,
    kAttrOBJECT = 95,
    kAttrPARENT = 96,
    kAttrCHILD = 97,
    kAttrONLY = 98,
    kAttrELEMENT = 99,
    kAttrDNS = 100,
    kAttrID = 101,
    kAttrTYPES = 102,
    kAttrSIZE = 103,
    kAttrOPTIONS = 104,
    kAttrListVALUES = 105,
    kAttrSELECTED = 106,
    kAttrMULTIPLE = 107,
    kAttrCLASS = 108,
    kAttrSTYLE = 109,
    kAttrONBLUR = 110,
    kAttrONCHANGE = 111,
    kAttrONFOCUS = 112,
    kAttrONCLICK = 113,
    kAttrSELECTEXTRAS = 114,
    kAttrTABLEEXTRAS = 115,
    kAttrOPTIONEXTRAS = 116,
    kAttrTREXTRAS = 117,
    kAttrTDEXTRAS = 118,
    kAttrLABELPREFIX = 119,
    kAttrLABELSUFFIX = 120,
    kAttrORDER = 121,
    kAttrBINDTYPE = 122,
    kAttrBINDNAME = 123,
    kAttrDATATYPE = 124,
    kAttrSCALE = 125,
    kAttrITEMVAR = 126,
    kAttrITEMSCOPE = 127,
    kAttrOBJECTID = 128,
    kAttrINITSTRING = 129,
    kAttrEXPIRYURL = 130,
    kAttrUSER = 131,
    kAttrPASSWORD = 132,
    kAttrSYSTEMOBJECT = 133,
    kAttrMETHOD = 134,
    kAttrMETHODTYPE = 135,
    kAttrPARAMTYPES = 136,
    kAttrCOLUMNS = 137,
};

// An empty text, standing for a keyword without slot.
const CText& EmptyKeywordText();

inline const CText& TagKeyword(int32_t index)
{
    const CText* slot =
        index >= 1 && index <= kTagKeywordCount ? g_TagKeywords[index - 1].get() : nullptr;
    return slot != nullptr ? *slot : EmptyKeywordText();
}

inline const CText& AttributeKeyword(int32_t index)
{
    const CText* slot =
        index >= 1 && index <= kTagAttributeKeywordCount ? g_TagAttributeKeywords[index - 1].get() : nullptr;
    return slot != nullptr ? *slot : EmptyKeywordText();
}
