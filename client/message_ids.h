// The numbers of the message-table entries (string.rc) that the programs
// use, each under one name. A name says what its text says; "fmt" marks a
// format, with its arguments in order.
#pragma once

namespace korvan::msg {

// --- Banner and main menu
inline constexpr int kBannerName = 0;
inline constexpr int kBannerTitle = 1;
inline constexpr int kBannerProtocols = 2;
inline constexpr int kBannerUserAndServer = 3;  // fmt: user name, POP server
inline constexpr int kMainMenuTitle = 4;
inline constexpr int kMainMenuKeys = 5;

// --- Outbox: list prompts with and without n, keys of a range
inline constexpr int kOutboxNewListPrompt = 6;
inline constexpr int kOutboxListPrompt = 7;
inline constexpr int kOutboxRangeKeys = 8;

// --- Action menus
inline constexpr int kActionKeys = 9;
inline constexpr int kCcopyActionKeys = 10;
inline constexpr int kHitActionKeys = 11;

// --- Options menu, settings files, folder upkeep
inline constexpr int kOptionsTitle = 12;
inline constexpr int kOptionsKeys1 = 13;
inline constexpr int kOptionsKeys2 = 14;
inline constexpr int kPasswordChangeKey = 15;
inline constexpr int kSettingsFilesTitle = 16;
inline constexpr int kSettingsFilesKeys = 17;
inline constexpr int kFolderUpkeepTitle = 18;
inline constexpr int kFolderUpkeepKeys = 19;

// --- Page headings, fmt: page, page count (kFolderListPage: folder title
// first)
inline constexpr int kAddressBookPage = 20;
inline constexpr int kSignaturePage = 21;
inline constexpr int kFolderListPage = 22;
inline constexpr int kChooseFolderPage = 23;
inline constexpr int kChooseTargetFolderPage = 24;
inline constexpr int kChooseFolderToDeletePage = 25;
inline constexpr int kChooseFolderToReorderPage = 26;
inline constexpr int kChooseFolderToRenamePage = 27;
inline constexpr int kChooseFolderToSearchPage = 28;

// --- Prompts
inline constexpr int kInboxListPrompt = 29;
inline constexpr int kFolderListPrompt = 30;
inline constexpr int kFolderChooserPrompt = 31;
inline constexpr int kBookListPrompt = 32;  // address book and signatures
inline constexpr int kKeyPrompt = 33;
inline constexpr int kNoNetworkMode = 34;
inline constexpr int kShellStarts = 35;
inline constexpr int kShellEnded = 36;

// --- Folder titles and the new-folder line
inline constexpr int kOutboxTitle = 37;
inline constexpr int kInboxTitle = 38;
inline constexpr int kTrashTitle = 39;
inline constexpr int kCcopyTitle = 40;
inline constexpr int kNewFolderLine = 41;

// The header end marker line of drafts and posted mail.
inline constexpr int kHeaderEndMarker = 42;
inline constexpr int kSelectionHeading = 43;  // fmt: title, number or range

// --- Message list and folder table
inline constexpr int kRecipientColumns = 45;
inline constexpr int kSenderColumns = 46;
inline constexpr int kListRule = 47;
inline constexpr int kFolderTableHeading = 48;
inline constexpr int kFolderTableRule = 49;

// --- Composing: attributions (fmt: display name), prompts and questions
inline constexpr int kReplyAttribution = 50;
inline constexpr int kForwardAttribution = 51;
inline constexpr int kPopPasswordPrompt = 52;
inline constexpr int kToPrompt = 53;
inline constexpr int kSubjectPrompt = 54;
inline constexpr int kInsertFilePrompt = 55;
inline constexpr int kSaveAsPrompt = 56;
inline constexpr int kNewFolderTitlePrompt = 57;
inline constexpr int kNewTitlePrompt = 58;
inline constexpr int kInsertFileQuestion = 59;
inline constexpr int kGiveUpQuestion = 60;
inline constexpr int kAppendToExistingQuestion = 61;  // fmt: file name
inline constexpr int kPostWithoutSignatureQuestion = 62;
inline constexpr int kDraftInvalid = 63;
inline constexpr int kEditAgainOrGiveUp = 64;
inline constexpr int kNewPositionPrompt = 65;
inline constexpr int kFailedGivingUp = 66;
inline constexpr int kAddressBookUnreadable = 67;  // fmt: entries read
inline constexpr int kNoAddress = 68;
inline constexpr int kHalfwidthKanaRefused = 69;
inline constexpr int kMarkerLineMissing = 70;  // fmt: the marker line
inline constexpr int kDiskSpaceShort = 71;
inline constexpr int kCannotSaveThere = 72;
inline constexpr int kCacheNotWritten = 73;
inline constexpr int kAddressBookEmpty = 74;
inline constexpr int kNoSignatures = 75;
inline constexpr int kComposeAbandoned = 76;
inline constexpr int kNoMail = 77;

// --- config.rc errors; fmt: key name
inline constexpr int kConfigErrorPrefix = 78;
inline constexpr int kConfigValueEmpty = 79;
inline constexpr int kConfigBadKanjiCode = 80;
inline constexpr int kConfigKeyMissing = 81;

// --- Moving, trash, folders
inline constexpr int kSameFolder = 82;
inline constexpr int kNoRangeAllowed = 83;
inline constexpr int kUnreadInRange = 84;
inline constexpr int kTrashQuestion = 85;
inline constexpr int kNoUnreadMail = 86;
inline constexpr int kCannotEmptyTrash = 87;
inline constexpr int kCcopyOnlyFromOutbox = 88;
inline constexpr int kNoFolders = 89;
inline constexpr int kFolderNotEmpty = 90;

// --- Mailbox check; fmt: file name (kCtrlZRemoved to kOrphanIndexDeleted)
inline constexpr int kVerifying = 91;
inline constexpr int kCtrlZRemoved = 92;
inline constexpr int kIndexRebuilt = 93;
inline constexpr int kFolderTableRepaired = 94;
inline constexpr int kOrphanIndexDeleted = 95;
inline constexpr int kMailboxesClean = 96;
inline constexpr int kRecoveredFolderTitle = 97;

// --- Attachments
inline constexpr int kAttachmentsFound = 98;  // fmt: message number
inline constexpr int kDecodeQuestion = 99;
inline constexpr int kDecodeSwitchesPrompt = 100;
inline constexpr int kOutputDirectoryPrompt = 101;
inline constexpr int kNoSuchDirectory = 102;

// --- Watch loop
inline constexpr int kWatchStatus = 104;       // fmt: date, new mail
inline constexpr int kWatchMinutesLeft = 105;  // fmt: minutes
inline constexpr int kWatchEnded = 106;        // fmt: new mail

// --- Connections
inline constexpr int kConnecting = 107;              // fmt: host
inline constexpr int kNetworkSoftwareMissing = 109;  // fmt: network kit
inline constexpr int kCannotConnect = 110;
inline constexpr int kLineTooLong = 111;  // fmt: byte limit
inline constexpr int kNoNetworkFromNow = 112;

// --- Mail check
inline constexpr int kLoginFailed = 113;
inline constexpr int kNoNewMail = 114;
inline constexpr int kMailCount = 115;  // fmt: count
inline constexpr int kCheckDone = 116;
inline constexpr int kPopConnectFailed = 117;  // fmt: host
inline constexpr int kUserRefused = 118;       // fmt: host, user
inline constexpr int kPasswordRefused = 119;   // fmt: user
inline constexpr int kNotFetched = 120;
inline constexpr int kFreeAndNeeded = 121;  // fmt: free bytes, needed bytes
inline constexpr int kFetchProgress = 122;  // fmt: number, count
inline constexpr int kFetched = 123;
inline constexpr int kAlreadyFetched = 124;
inline constexpr int kKilled = 125;
inline constexpr int kCommandFailed = 126;  // fmt: command

// --- Sending
inline constexpr int kAddressNotWritten = 127;  // fmt: work file
inline constexpr int kSmtpConnectFailed = 128;  // fmt: host
inline constexpr int kSmtpNoGreeting = 129;
inline constexpr int kReplyError = 130;  // fmt: reply
inline constexpr int kSendingStarts = 131;
inline constexpr int kSendingNumber = 132;  // fmt: number
inline constexpr int kSentCount = 133;      // fmt: count
inline constexpr int kSent = 134;
inline constexpr int kSizeLimitExceeded = 135;  // fmt: limit in KB
inline constexpr int kStopSendingQuestion = 136;
inline constexpr int kNoDecodeBatch = 137;
inline constexpr int kNoEncodeBatch = 138;

// --- Search
inline constexpr int kSearchTextPrompt = 139;
inline constexpr int kSearching = 140;   // fmt: folder title
inline constexpr int kSearchHits = 141;  // fmt: text, hits
inline constexpr int kSearchNoHit = 142;
inline constexpr int kSearchAllFolders = 143;
inline constexpr int kSearchHitAt = 144;  // fmt: message number

// --- Password change
inline constexpr int kCurrentPasswordPrompt = 145;
inline constexpr int kNewPasswordPrompt = 146;
inline constexpr int kNewPasswordAgainPrompt = 147;
inline constexpr int kPasswordChanged = 148;
inline constexpr int kPasswordUnchanged = 149;
inline constexpr int kPasswordsDiffer = 150;

inline constexpr int kEnding = 151;
inline constexpr int kHostNameUnknown = 152;
inline constexpr int kSecondAttribution = 153;  // fmt: short date, display name
inline constexpr int kCannotRun = 154;          // fmt: command line
inline constexpr int kReplyToAllAttribution = 155;
inline constexpr int kBadAddress = 156;
inline constexpr int kDriveWithSpacePrompt = 157;  // fmt: KB needed
inline constexpr int kInvalidDrive = 158;          // fmt: drive
inline constexpr int kSendingStopped = 159;
// "Voice" (any case) turns voice mode on.
inline constexpr int kVoiceSwitch = 160;
inline constexpr int kStartingViewer = 161;
inline constexpr int kStartingEditor = 162;

// --- Address book, signatures, folder names
inline constexpr int kAddressSearchPrompt = 163;
inline constexpr int kAddressListHeading = 164;
inline constexpr int kAliasLabel = 165;
inline constexpr int kListLabel = 166;
inline constexpr int kConfirmCandidate = 167;  // fmt: the candidate
inline constexpr int kAddressNotFound = 168;
inline constexpr int kSignatureSearchPrompt = 169;
inline constexpr int kSignatureListHeading = 170;
inline constexpr int kDefaultSignature = 171;
inline constexpr int kSignatureNotFound = 172;
inline constexpr int kFolderNamePrompt = 173;
inline constexpr int kFolderListHeading = 174;
inline constexpr int kNoSuchFolder = 175;

// --- Voice-mode list
inline constexpr int kVoiceListHelp1 = 176;
inline constexpr int kVoiceListHelp2 = 177;
inline constexpr int kSelectAllQuestion = 178;
inline constexpr int kStatusUnread = 179;
inline constexpr int kStatusReplied = 180;
inline constexpr int kStatusForwarded = 181;
inline constexpr int kStatusSent = 182;
inline constexpr int kStatusQueued = 183;
inline constexpr int kSenderWord = 184;
inline constexpr int kRecipientWord = 185;
// fmt: count, number, kSenderWord or kRecipientWord, name
inline constexpr int kVoiceEntryHead = 186;
// fmt: subject, month, day, status word
inline constexpr int kVoiceEntrySubject = 187;
inline constexpr int kVoiceTime = 188;  // fmt: hour, minute
inline constexpr int kVoiceSearch = 189;
inline constexpr int kConfirmKeys = 190;  // the keys of kConfirmCandidate
inline constexpr int kStatusRepliedToAll = 191;

inline constexpr int kAttachmentKana = 195;
inline constexpr int kAttachmentEmpty = 196;
inline constexpr int kLeftoverDraftsQuestion = 197;
// The shell that runs the batch files and the options menu's shell.
inline constexpr int kShell = 198;
// The word for "no value" in settings (any case).
inline constexpr int kNoneWord = 199;
// The settings-file menu's line that offers rs232c.rc.
inline constexpr int kSerialSettingsMenuLine = 200;
// "rs232c.ini cannot be written".
inline constexpr int kSerialCacheNotWritten = 201;

// --- Modem line
inline constexpr int kSerialPortNotOpened = 202;
inline constexpr int kLoggingIn = 203;
inline constexpr int kLoggedIn = 204;
inline constexpr int kLoginPrompt = 205;     // awaited from the remote side
inline constexpr int kPasswordPrompt = 206;  // awaited from the remote side
inline constexpr int kLoginRefused = 207;    // the remote side's refusal text
inline constexpr int kConnectCommand = 208;  // fmt: host, port
inline constexpr int kExitCommand = 209;
// Dial scripts.
inline constexpr int kModemConnected = 210;
inline constexpr int kModemBusy = 211;
inline constexpr int kModemError = 212;  // fmt: the modem's answer
inline constexpr int kHangingUp = 213;
inline constexpr int kHungUp = 214;
inline constexpr int kUnknownScriptLine = 215;  // fmt: line number
inline constexpr int kNoDialSection = 216;

inline constexpr int kNameToAddPrompt = 217;
inline constexpr int kUserMenuKey = 218;
inline constexpr int kUserMenuTitle = 219;

// --- Key names of config.rc
inline constexpr int kKeyUserName = 220;  // then PopServer, PopAddress, KanjiCode
inline constexpr int kKeyPopServer = 221;
inline constexpr int kKeyPopAddress = 222;
inline constexpr int kKeyKanjiCode = 223;
inline constexpr int kKeyQuotePrefix = 224;
// Viewer, editor, print and new-mail commands, in that order.
inline constexpr int kKeyViewerCommand = 225;
inline constexpr int kKeyMachineType = 229;
// ScreenLines, WrapColumn, TabWidth, SendLimit, WatchInterval, IdleTime,
// PasswordMode, ReceiveLimit, in that order.
inline constexpr int kKeyScreenLines = 230;
inline constexpr int kKeyPopLogin = 239;
// The yes/no keys: a bit each of the first option word (16), then of the
// second (9).
inline constexpr int kKeyFirstOption1 = 240;
inline constexpr int kKeyFirstOption2 = 256;
inline constexpr int kKeySmtpServer = 265;
inline constexpr int kKeySmtpAddress = 266;
inline constexpr int kKeyFromAddress = 267;
inline constexpr int kKeyHeaderSection = 268;
inline constexpr int kKeyNoWrapChars = 269;
inline constexpr int kKeyDefaultDirectory = 298;
inline constexpr int kKeyBodyFilter = 299;
// Pop3Port, SmtpPort, PasswdPort, in that order.
inline constexpr int kKeyPop3Port = 315;

// --- Defaults of settings
inline constexpr int kDefaultQuotePrefix = 290;
inline constexpr int kDefaultViewer = 291;
inline constexpr int kDefaultEditor = 292;
inline constexpr int kDefaultPrintCommand = 293;
inline constexpr int kDefaultNewMailProgram = 294;

// --- Header fields hidden when reading (empty entries are skipped)
inline constexpr int kFirstHiddenHeader = 300;
inline constexpr int kLastHiddenHeader = 309;

// --- Kill filter: header texts of mail deleted unfetched
inline constexpr int kFirstKillPattern = 310;
inline constexpr int kLastKillPattern = 314;

// --- Mail check: the inbox is full (fmt: its limit, messages left on the server)
inline constexpr int kInboxFull = 318;

}  // namespace korvan::msg
