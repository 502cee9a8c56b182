/*
 * Gives failures fixed negative numbers as typed compile-time constants, so that the code
 * reporting an error and the table supplying its message agree on one key. The numbers fall into
 * blocks, most of them a hundred apart, and go strictly downwards through the list. No value
 * occurs twice, which a lookup by number depends on. Nothing here runs or holds state. Constants
 * at namespace scope have internal linkage, so many source files can include the header without
 * clashing definitions.
 */
#pragma once
// The error numbers of the error table (base/MessageTable.cpp): a failure
// inside a request is reported with one of these (TQueryThread::ReportError),
// and its message and hint come from the table's row. Code and tests use the
// names, never the literals. A new number goes here, in order, and gets its
// row in the table.

#include <cstdint>

namespace errnum {

// General
constexpr int32_t kOutOfMemory = -1;
// The value, not the name, ties a failure to its table row. Renaming a constant changes nothing at
// run time, while changing a number without its row separates the failure from its message and
// hint.
constexpr int32_t kObjectNotFound = -2;
constexpr int32_t kAppFileInvalid = -3;
constexpr int32_t kDataSourceConnect = -4;
constexpr int32_t kAppFileVersion = -5;
// An argument item of a method call could not be made; no row in the table.
constexpr int32_t kArgumentItem = -7;
constexpr int32_t kInvalidValue = -8;
constexpr int32_t kBadVariableKey = -9;
constexpr int32_t kBadVariableName = -10;
constexpr int32_t kBadArrayName = -11;
constexpr int32_t kBadRowsLoop = -12;
constexpr int32_t kScriptRuntimeInit = -13;
constexpr int32_t kScriptScope = -14;
constexpr int32_t kScriptTimeout = -15;
constexpr int32_t kTransactionAlreadyOpen = -16;
constexpr int32_t kNoOpenTransaction = -17;
constexpr int32_t kExpression = -18;
// The step from -18 to -20 leaves -19 unassigned. The numbers have to be unique and in order, not
// contiguous.
constexpr int32_t kTagNesting = -20;
constexpr int32_t kLoopTimeout = -21;
constexpr int32_t kScriptLanguage = -22;
constexpr int32_t kPerlError = -23;
constexpr int32_t kExpressionFormat = -24;
constexpr int32_t kScopeRestricted = -25;
constexpr int32_t kFileNotInApplication = -26;
constexpr int32_t kInvalidPassword = -27;

// Data sources
constexpr int32_t kClientLibraryMissing = -100;
constexpr int32_t kDataSourceGeneral = -101;
constexpr int32_t kNoConnection = -102;
constexpr int32_t kConnectionExists = -103;
constexpr int32_t kNoDataFound = -104;
constexpr int32_t kBadColumnNumber = -105;
constexpr int32_t kTooManyConnections = -106;
constexpr int32_t kDatabaseOpen = -107;
// The run stops at -107 and resumes here, so -108 and -109 are not assigned in this list.
constexpr int32_t kDataSourceMissing = -110;
constexpr int32_t kMetaTagNotForAction = -111;
constexpr int32_t kDataSourceTimeout = -112;
constexpr int32_t kDataSourceLost = -113;
// -114 and -115 are passed over as well. A number therefore cannot be worked out from its
// position: this is the thirteenth constant of its block but lies sixteen below the first, -100.
constexpr int32_t kConfigWrite = -116;
constexpr int32_t kDataSourceRequired = -117;
constexpr int32_t kSqlTooLong = -118;

// Gateways
constexpr int32_t kGatewayConnect = -201;
// This block begins at -201 and not at a round -200, so a test for the block has to use the real
// first and last numbers, -201 and -206.
constexpr int32_t kNoGateways = -202;
constexpr int32_t kGatewayExists = -203;
constexpr int32_t kGatewayRemove = -204;
constexpr int32_t kDataSourceExists = -205;
constexpr int32_t kNoDataSources = -206;

// Files and mail
constexpr int32_t kFileMissing = -301;
constexpr int32_t kFilePermission = -302;
constexpr int32_t kFileOpen = -303;
constexpr int32_t kFileLock = -304;
constexpr int32_t kFileExists = -305;
constexpr int32_t kNoFileName = -306;
// The mail failures begin a run of their own at -321 inside the same block. -307 to -320 lie
// unassigned between them and the file failures.
constexpr int32_t kSmtpConnect = -321;
constexpr int32_t kMailNoFrom = -322;
constexpr int32_t kMailNotAscii = -323;
constexpr int32_t kSmtpCommunication = -324;
constexpr int32_t kMailNoDestination = -325;
constexpr int32_t kMailBadFrom = -326;
constexpr int32_t kMailUnexpected = -327;
constexpr int32_t kMailBadAttachment = -328;
constexpr int32_t kMailHeaderTooLong = -329;

// The one constant between -400 and -499; it belongs to neither neighbouring block.
constexpr int32_t kFeatureDisabled = -401;

// Application files and the call stack
constexpr int32_t kBranchNotTopLevel = -501;
constexpr int32_t kReturnDepth = -502;
constexpr int32_t kFileCorruptNotLoaded = -503;
constexpr int32_t kBranchFileMissing = -504;
constexpr int32_t kBranchActionMissing = -505;
constexpr int32_t kMaxActions = -506;
constexpr int32_t kClassFileCalledDirectly = -507;
// -508 and -509 are unassigned; a second run starts here and goes to -515.
constexpr int32_t kFileStructureCorrupt = -510;
constexpr int32_t kActionNoChild = -511;
constexpr int32_t kActionMalformed = -512;
constexpr int32_t kBranchDestination = -513;
constexpr int32_t kBreakOutsideLoop = -514;
constexpr int32_t kElseWithoutIf = -515;
// A third run of three numbers, after the unassigned -516 to -519.
constexpr int32_t kNullNode = -520;
constexpr int32_t kEmptyNode = -521;
constexpr int32_t kContainerExpected = -522;

// Variables and scopes
constexpr int32_t kSystemScopeConfigOnly = -601;
// From -601 to -625 the numbers are contiguous, so the next one added in order is -626.
constexpr int32_t kNoDomainScope = -602;
constexpr int32_t kSubscriptRange = -603;
constexpr int32_t kArrayInitString = -604;
constexpr int32_t kSubscriptOnScalar = -605;
constexpr int32_t kSystemPassword = -606;
constexpr int32_t kPasswordRead = -607;
constexpr int32_t kPurgeSystemScope = -608;
constexpr int32_t kConfigInCookieScope = -609;
constexpr int32_t kSectionShape = -610;
constexpr int32_t kArrayDimensions = -611;
constexpr int32_t kArrayInitMismatch = -612;
constexpr int32_t kArrayDelimiters = -613;
constexpr int32_t kArrayExpected = -614;
constexpr int32_t kArrayColumnsDiffer = -615;
constexpr int32_t kScalarIntoColumns = -616;
constexpr int32_t kNoValueToAdd = -617;
constexpr int32_t kColsUnparsable = -618;
constexpr int32_t kFilterExpression = -619;
constexpr int32_t kMethodScopeOnly = -620;
constexpr int32_t kNoReplace = -621;
constexpr int32_t kObjectCreate = -622;
constexpr int32_t kPurgeCachePassword = -623;
constexpr int32_t kNoApplicationScope = -624;
constexpr int32_t kArrayTooLarge = -625;

// Joins
constexpr int32_t kOuterJoin = -700;
constexpr int32_t kInnerToSeveralOuter = -701;
constexpr int32_t kCyclicJoin = -702;

// Objects
constexpr int32_t kMethodParameters = -800;
// This block is contiguous too, from -800 to -822, which makes 23 constants.
constexpr int32_t kMethodInvoke = -801;
constexpr int32_t kMethodResults = -802;
constexpr int32_t kNoMethodInvocation = -803;
constexpr int32_t kMethodNotImplemented = -804;
constexpr int32_t kObjectSecurity = -805;
constexpr int32_t kMethodCall = -806;
constexpr int32_t kHandlerAccess = -807;
constexpr int32_t kNativeCreate = -808;
constexpr int32_t kNativeBind = -809;
constexpr int32_t kIntrospection = -810;
constexpr int32_t kBufferTooSmall = -811;
constexpr int32_t kObjectMemory = -812;
constexpr int32_t kBadStateTransition = -813;
constexpr int32_t kObjectIdentity = -814;
constexpr int32_t kObjectLocate = -815;
constexpr int32_t kDataNotAvailable = -816;
constexpr int32_t kNoOpenCollection = -817;
constexpr int32_t kHandlerUnknownStatus = -818;
constexpr int32_t kNativeReleased = -819;
constexpr int32_t kHandlerFeature = -820;
constexpr int32_t kUnspecified = -821;
constexpr int32_t kCollectionIndex = -822;

// Documents
constexpr int32_t kNotADocument = -901;
constexpr int32_t kXmlParse = -902;
constexpr int32_t kElementNotFound = -903;
constexpr int32_t kDocumentUpdate = -904;
constexpr int32_t kDocumentDelete = -905;
constexpr int32_t kDocumentCreate = -906;

// Requests
constexpr int32_t kTooManyUrlRequests = -1000;
// From -1000 on the numbers have four digits and are mostly spaced by tens; -1030 and -1031 are
// the one adjacent pair.
constexpr int32_t kTagArgumentsUndefined = -1020;
constexpr int32_t kExternalEnvNoName = -1030;
constexpr int32_t kExternalEnvNoValue = -1031;
constexpr int32_t kPurgeFailed = -1050;
// The lowest number of the list. Whatever stores these numbers needs a signed type of at least 16
// bits, since 8 bits end at -128.
constexpr int32_t kPatternBeyondBounds = -1060;

}  // namespace errnum
