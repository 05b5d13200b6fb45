/*
 * Holds three ready-made Discord server layouts as compile-time tables and gives read access to
 * them. Each template points through spans to its roles and categories, and each category to its
 * channels and overwrites; the arrays have static storage, so nothing is allocated or owned. They
 * are built from the bottom up: overwrites, channels, category list, then kTemplates, which the
 * lookup function searches. Overwrites name roles by key, and each key used is either "everyone"
 * or a role of the same template, a match the compiler does not check.
 */
#include "discord_bot/services/server_templates.hpp"

#include "discord/model.hpp"

namespace qbh::discord_bot {

namespace {

// The three overwrite bit sets the layouts use.
constexpr std::uint64_t kHidden = discord::permissions::kViewChannel;
// Used as a denial for "everyone": the channel stays readable and only writing is taken away. No
// read-only set below gives the bit back to a role.
constexpr std::uint64_t kReadOnly = discord::permissions::kSendMessages;
// Given to the roles that a hidden category lets back in. Sending serves the text channels and
// connecting and speaking the voice channels, so one set fits categories that mix both.
constexpr std::uint64_t kMemberAccess = discord::permissions::kViewChannel | discord::permissions::kSendMessages |
                                        discord::permissions::kConnect | discord::permissions::kSpeak;
// Bits 10, 11, 20 and 21: 0x400 + 0x800 + 0x100000 + 0x200000 = 0x300C00. A change to the set
// stops the build here instead of silently changing who can do what.
static_assert(kMemberAccess == 0x300C00);

// Stands for "no overwrites of its own". It is the default for channels and is written out for the
// open categories.
constexpr std::span<const TemplatePermission> kNoOverwrites{};

// Puts the arguments into TemplateChannel's order, where type and purpose come before the topics.
// Purpose precedes overwrites in the parameters, so a channel with overwrites but no purpose has
// to pass std::nullopt, as the rules channel of rp-minimal does.
constexpr TemplateChannel text(std::string_view name_ar, std::string_view name_en, std::string_view topic_ar,
                               std::string_view topic_en, std::optional<std::string_view> purpose = std::nullopt,
                               std::span<const TemplatePermission> overwrites = kNoOverwrites) {
  return {name_ar, name_en, kTextChannel, purpose, topic_ar, topic_en, overwrites};
}

// Takes its arguments in the same order as text; only the channel type differs, which
// discord_channel_type maps to Discord's announcement type.
constexpr TemplateChannel announcement(std::string_view name_ar, std::string_view name_en, std::string_view topic_ar,
                                       std::string_view topic_en,
                                       std::optional<std::string_view> purpose = std::nullopt,
                                       std::span<const TemplatePermission> overwrites = kNoOverwrites) {
  return {name_ar, name_en, kAnnouncementChannel, purpose, topic_ar, topic_en, overwrites};
}

// Voice channels carry neither topics nor a purpose.
constexpr TemplateChannel voice(std::string_view name_ar, std::string_view name_en,
                                std::span<const TemplatePermission> overwrites = kNoOverwrites) {
  // The three empty values are the purpose and both topics, so template_topic gives none for a
  // voice channel in either language. Overwrites come right after the names here.
  return {name_ar, name_en, kVoiceChannel, std::nullopt, std::nullopt, std::nullopt, overwrites};
}

// ---- rp-basic ----

constexpr TemplateRole kBasicRoles[] = {
    {"owner", "👑 المالك", "👑 Owner", 0xE74063},
    {"admin", "🛡️ المشرف", "🛡️ Admin", 0xFF3722},
    {"moderator", "🎖️ المود", "🎖️ Moderator", 0x2183B3},
    {"police", "👮 الشرطة", "👮 Police", 0x3F88B5},
    {"ems", "🚑 الإسعاف", "🚑 EMS", 0x4CAED0},
    {"mechanic", "🔧 الميكانيكي", "🔧 Mechanic", 0xFFA400},
    {"whitelisted", "✅ وايت ليست", "✅ Whitelisted", 0x00BDC4},
    {"member", "👤 عضو", "👤 Member", 0x60850B},
};

// Each entry is a role key, the allowed bits and the denied bits. This set belongs to the whole
// category, and the channels inside carry none of their own.
constexpr TemplatePermission kBasicCategory1Overwrites[] = {
    {"everyone", 0, kReadOnly},
};
// The announcement purpose sits on one channel only. Each purpose constant is used once per
// template; a repeat would leave two channels claiming the same purpose.
constexpr TemplateChannel kBasicCategory1Channels[] = {
    text("📜-القوانين", "📜-rules",
         "قوانين السيرفر الرسمية — اقرأها قبل اللعب. مخالفة القوانين تعرضك للعقوبة",
         "Official server rules — read before playing. Violations may result in punishment"),
    announcement("📢-إعلانات", "📢-announcements",
         "إعلانات الإدارة الرسمية — تحديثات، أحداث، وقرارات مهمة",
         "Official admin announcements — updates, events, and important decisions", kAnnouncementChannelPurpose),
    text("📋-التحديثات", "📋-updates",
         "سجل تحديثات السيرفر — سكربتات جديدة، إصلاحات، وتعديلات",
         "Server changelog — new scripts, bug fixes, and modifications"),
};

// The general chat carries the welcome purpose. With no overwrites on the category or its
// channels, the server's base permissions decide who may write here or join the voice channel.
constexpr TemplateChannel kBasicCategory2Channels[] = {
    text("💬-الشات-العام", "💬-general-chat",
         "المكان الرئيسي للدردشة مع المجتمع — رحّب بالأعضاء الجدد وشارك أفكارك",
         "Main community hangout — welcome new members and share your thoughts", kWelcomeChannelPurpose),
    text("🎨-الوسائط", "🎨-media",
         "شارك صورك ومقاطعك من داخل السيرفر — لحظات RP، سيارات، ومواقف مضحكة",
         "Share your in-game screenshots and clips — RP moments, cars, and funny situations"),
    text("💡-الاقتراحات", "💡-suggestions",
         "اقترح أفكار لتطوير السيرفر — سكربتات، وظائف، أو تحسينات",
         "Suggest ideas to improve the server — scripts, jobs, or quality-of-life changes"),
    voice("🔊-عام", "🔊-general"),
};

// Only the whitelist channel carries the quiz purpose; the department applications are text
// channels without one. The category has no overwrites, so these tables do not demand the
// whitelisted role from someone who is still applying for it.
constexpr TemplateChannel kBasicCategory3Channels[] = {
    text("📋-طلبات-الوايت-ليست", "📋-whitelist-applications",
         "قدّم طلب الوايت ليست للدخول إلى السيرفر — اتبع النموذج وانتظر الرد",
         "Apply for whitelist access to join the server — follow the form and wait for a response", kQuizChannelPurpose),
    text("👮-تقديم-الشرطة", "👮-police-application",
         "تقديم للانضمام لقسم الشرطة — يتطلب وايت ليست وخبرة RP",
         "Apply to join the Police Department — requires whitelist and RP experience"),
    text("🚑-تقديم-الإسعاف", "🚑-ems-application",
         "تقديم للانضمام لقسم الإسعاف — يتطلب وايت ليست وخبرة RP",
         "Apply to join the EMS Department — requires whitelist and RP experience"),
    text("🔧-تقديم-الميكانيكي", "🔧-mechanic-application",
         "تقديم لوظيفة الميكانيكي — إصلاح وتعديل سيارات اللاعبين",
         "Apply for the Mechanic job — repair and modify player vehicles"),
};

// Hides the category from "everyone" and lets the named roles back in. Discord applies the
// "everyone" overwrite before those of roles, so a role's allowance wins over the denial. A member
// with only the police role is not named here and needs whitelisted as well.
constexpr TemplatePermission kBasicCategory4Overwrites[] = {
    {"everyone", 0, kHidden},
    {"whitelisted", kMemberAccess, 0},
    {"moderator", kMemberAccess, 0},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// None of these channels passes overwrites, so the category's set is the single place where their
// access is written down.
constexpr TemplateChannel kBasicCategory4Channels[] = {
    text("📰-الأخبار-ic", "📰-news-ic",
         "أخبار لوس سانتوس IC — أخبار المدينة، حوادث، وتطورات داخل اللعبة",
         "Los Santos news IC — city news, incidents, and in-game developments"),
    text("💼-الإعلانات-ic", "💼-ads-ic",
         "إعلانات الشخصيات IC — بيع، شراء، توظيف، وخدمات داخل اللعبة",
         "Character advertisements IC — buy, sell, hire, and services in-game"),
    text("📱-تويتر-ic", "📱-twitter-ic",
         "تويتر لوس سانتوس — تغريدات شخصياتكم IC فقط",
         "Los Santos Twitter — post as your character, IC only"),
};

// The shape of the roleplay set with police in place of whitelisted. Being whitelisted opens
// nothing here, and neither does the ems role.
constexpr TemplatePermission kBasicCategory5Overwrites[] = {
    {"everyone", 0, kHidden},
    {"police", kMemberAccess, 0},
    {"moderator", kMemberAccess, 0},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// A log and a voice room under one set of overwrites: kMemberAccess brings the sending bit for the
// first and the connect and speak bits for the second.
constexpr TemplateChannel kBasicCategory5Channels[] = {
    text("📋-سجل-الأحداث", "📋-incident-log",
         "توثيق الأحداث والحوادث الأمنية — اسم المشتبه، الموقع، والتفاصيل",
         "Document security incidents — suspect name, location, and details"),
    voice("🔊-غرفة-الشرطة", "🔊-police-room"),
};

// Discord roles do not inherit from one another, so moderator, admin and owner are listed again in
// this set; leaving one out takes away its allowance here even though other categories still name
// it.
constexpr TemplatePermission kBasicCategory6Overwrites[] = {
    {"everyone", 0, kHidden},
    {"ems", kMemberAccess, 0},
    {"moderator", kMemberAccess, 0},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// Neither channel has a purpose, so in the table only their names and topics set them apart from
// other channels of their type.
constexpr TemplateChannel kBasicCategory6Channels[] = {
    text("📋-سجل-الحالات", "📋-case-log",
         "توثيق حالات الإسعاف — اسم المريض، الإصابة، والعلاج المقدم",
         "Document EMS cases — patient name, injury, and treatment provided"),
    voice("🔊-غرفة-الإسعاف", "🔊-ems-room"),
};

// Belongs to the FAQ, the second channel of the seventh category, and not to the category itself:
// there it would also stop members from writing in the ticket channel.
constexpr TemplatePermission kBasicChannel7_2Overwrites[] = {
    {"everyone", 0, kReadOnly},
};
// The FAQ passes both optional arguments, purpose first and overwrites last. It is the only
// channel of rp-basic with overwrites of its own.
constexpr TemplateChannel kBasicCategory7Channels[] = {
    text("🎫-فتح-تذكرة", "🎫-open-ticket",
         "افتح تذكرة دعم للتواصل مع الإدارة — اشرح مشكلتك بالتفصيل",
         "Open a support ticket to contact staff — describe your issue in detail"),
    text("❓-الأسئلة-الشائعة", "❓-faq",
         "إجابات الأسئلة المتكررة — كيفية الدخول، حل المشاكل، ومعلومات عامة",
         "Frequently asked questions — how to join, troubleshooting, and general info", kFaqChannelPurpose, kBasicChannel7_2Overwrites),
};

// Names the three staff roles and no others, so the category stays hidden from a member who holds
// only police, ems or whitelisted.
constexpr TemplatePermission kBasicCategory8Overwrites[] = {
    {"everyone", 0, kHidden},
    {"moderator", kMemberAccess, 0},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// Two purposes live here, status and logs. Both channels sit in a hidden category, so in this
// layout the live status is shown to staff and not to ordinary players.
constexpr TemplateChannel kBasicCategory8Channels[] = {
    text("📊-حالة-السيرفر", "📊-server-status",
         "حالة السيرفر المباشرة — عدد اللاعبين، الأداء، ووقت التشغيل (يُحدّث تلقائياً)",
         "Live server status — player count, performance, and uptime (auto-updated)", kStatusChannelPurpose),
    text("📝-سجل-العقوبات", "📝-punishment-log",
         "سجل العقوبات الإدارية — بان، كيك، تحذيرات، مع الأسباب",
         "Admin punishment log — bans, kicks, warnings, with reasons", kLogsChannelPurpose),
    text("💬-نقاش-الإدارة", "💬-staff-chat",
         "نقاش داخلي للإدارة — تنسيق القرارات ومتابعة الشكاوى",
         "Internal staff discussion — coordinate decisions and follow up on reports"),
};

// Pairs each channel array with its overwrites. The numbers in the array names are positions in
// this list, so a category inserted in the middle puts names and positions out of step. Community,
// applications and support are the open categories; the channels add up to 3 + 4 + 4 + 3 + 2 + 2 +
// 2 + 3 = 23.
constexpr TemplateCategory kBasicCategories[] = {
    {"📢 الإعلانات", "📢 Announcements", kBasicCategory1Channels, kBasicCategory1Overwrites},
    {"🎮 المجتمع", "🎮 Community", kBasicCategory2Channels, kNoOverwrites},
    {"📝 التقديمات", "📝 Applications", kBasicCategory3Channels, kNoOverwrites},
    {"🎭 الـ RP", "🎭 Roleplay", kBasicCategory4Channels, kBasicCategory4Overwrites},
    {"👮 الشرطة", "👮 Police Dept", kBasicCategory5Channels, kBasicCategory5Overwrites},
    {"🚑 الإسعاف", "🚑 EMS Dept", kBasicCategory6Channels, kBasicCategory6Overwrites},
    {"🛠️ الدعم", "🛠️ Support", kBasicCategory7Channels, kNoOverwrites},
    {"🔒 الإدارة", "🔒 Administration", kBasicCategory8Channels, kBasicCategory8Overwrites},
};

// ---- rp-advanced ----

constexpr TemplateRole kAdvancedRoles[] = {
    {"owner", "👑 المالك", "👑 Owner", 0xE74063},
    {"admin", "🛡️ المشرف", "🛡️ Admin", 0xFF3722},
    {"senior_mod", "🎖️ مود أول", "🎖️ Senior Mod", 0x9C24B0},
    {"moderator", "🎖️ المود", "🎖️ Moderator", 0x2183B3},
    {"staff", "📋 طاقم", "📋 Staff", 0x3CAAF4},
    {"police_chief", "👮 قائد الشرطة", "👮 Police Chief", 0x1A1F3E},
    {"police", "👮 ضابط شرطة", "👮 Police Officer", 0x3F88B5},
    {"ems_chief", "🚑 رئيس الإسعاف", "🚑 EMS Chief", 0x1B6220},
    {"paramedic", "🚑 مسعف", "🚑 Paramedic", 0x4CAED0},
    {"judge", "⚖️ قاضي", "⚖️ Judge", 0x794348},
    {"lawyer", "👔 محامي", "👔 Lawyer", 0x8D9563},
    {"mechanic_lead", "🔧 رئيس الميكانيكا", "🔧 Mechanic Lead", 0xE70D00},
    {"mechanic", "🔧 ميكانيكي", "🔧 Mechanic", 0xFFA400},
    {"business_owner", "💰 صاحب بزنس", "💰 Business Owner", 0xFFFF00},
    {"gang_leader", "🔴 زعيم عصابة", "🔴 Gang Leader", 0xB7DFFC},
    {"gang_member", "🔴 عضو عصابة", "🔴 Gang Member", 0xF5532D},
    {"whitelisted", "✅ وايت ليست", "✅ Whitelisted", 0x00BDC4},
    {"newcomer", "🆕 جديد", "🆕 Newcomer", 0xA1A1A1},
    {"member", "👤 عضو", "👤 Member", 0x60850B},
};

// One set covers the whole category, announcement channel included, so a channel meant for
// discussion would be read-only if it were added here.
constexpr TemplatePermission kAdvancedCategory1Overwrites[] = {
    {"everyone", 0, kReadOnly},
};
// The announcement channel has a purpose; the rules, changelog and events channels have none and
// differ only in names and topics.
constexpr TemplateChannel kAdvancedCategory1Channels[] = {
    text("📜-القوانين-الكاملة", "📜-full-rules",
         "القوانين التفصيلية للسيرفر — قوانين RP، القتل، السرقة، الميتا، والعقوبات",
         "Detailed server rules — RP rules, RDM, VDM, metagaming, and penalties"),
    announcement("📢-إعلانات-مهمة", "📢-important-announcements",
         "إعلانات الإدارة الرسمية — تحديثات جوهرية وقرارات تؤثر على الجميع",
         "Official admin announcements — major updates and decisions affecting everyone", kAnnouncementChannelPurpose),
    text("📋-سجل-التحديثات", "📋-changelog",
         "سجل تحديثات السيرفر — إصدارات جديدة، إصلاحات، وتغييرات في السكربتات",
         "Server changelog — new releases, bug fixes, and script changes"),
    text("🗓️-الأحداث-القادمة", "🗓️-upcoming-events",
         "جدول الأحداث والفعاليات القادمة — سباقات، حروب عصابات، ومناسبات خاصة",
         "Upcoming events schedule — races, gang wars, and special occasions"),
};

// Text only, unlike its rp-basic counterpart, because general voice channels have their own
// category in this template. The welcome purpose again sits on the general chat.
constexpr TemplateChannel kAdvancedCategory2Channels[] = {
    text("💬-الشات-العام", "💬-general-chat",
         "المكان الرئيسي للدردشة — رحّب بالأعضاء الجدد وشارك المجتمع",
         "Main community hangout — welcome newcomers and chat with everyone", kWelcomeChannelPurpose),
    text("🎨-الوسائط-والمقاطع", "🎨-media-and-clips",
         "شارك صورك ومقاطعك — لحظات RP مميزة، تعديلات سيارات، ومواقف مضحكة",
         "Share screenshots and clips — epic RP moments, car mods, and funny situations"),
    text("💡-الاقتراحات", "💡-suggestions",
         "اقترح أفكار لتطوير السيرفر — وظائف جديدة، سكربتات، أو تحسينات",
         "Suggest server improvements — new jobs, scripts, or quality-of-life changes"),
    text("🎉-off-topic", "🎉-off-topic",
         "دردشة حرة خارج موضوع السيرفر — ألعاب أخرى، أخبار، ميمز",
         "Off-topic chat — other games, news, memes, and random discussions"),
    text("🤖-أوامر-البوت", "🤖-bot-commands",
         "استخدم أوامر البوت هنا — /status /players وغيرها بدون إزعاج القنوات الأخرى",
         "Use bot commands here — /status /players and more without cluttering other channels"),
};

// Voice only, so there are no topics or purposes to read. Neither the category nor a channel
// passes overwrites, so all four follow the server's base permissions alike.
constexpr TemplateChannel kAdvancedCategory3Channels[] = {
    voice("🔊-لوبي", "🔊-lobby"),
    voice("🔊-غرفة-1", "🔊-room-1"),
    voice("🔊-غرفة-2", "🔊-room-2"),
    voice("🔊-غرفة-خاصة", "🔊-private-room"),
};

// The first channel has the quiz purpose and the other six have none. The category is left open,
// so a member can apply before holding the job or gang role in question.
constexpr TemplateChannel kAdvancedCategory4Channels[] = {
    text("📋-طلبات-الوايت-ليست", "📋-whitelist-applications",
         "قدّم طلب الوايت ليست — اتبع النموذج واكتب قصة شخصيتك للحصول على القبول",
         "Submit your whitelist application — follow the template and write your character backstory", kQuizChannelPurpose),
    text("👮-تقديم-الشرطة", "👮-police-application",
         "تقديم للانضمام لقسم الشرطة — يتطلب وايت ليست و 10 ساعات لعب كحد أدنى",
         "Apply for the Police Department — requires whitelist and minimum 10 hours playtime"),
    text("🚑-تقديم-الإسعاف", "🚑-ems-application",
         "تقديم للانضمام لقسم الإسعاف — يتطلب وايت ليست ومعرفة بأساسيات RP الطبي",
         "Apply for the EMS Department — requires whitelist and basic medical RP knowledge"),
    text("⚖️-تقديم-المحاماة", "⚖️-lawyer-application",
         "تقديم لوظيفة المحاماة — الدفاع عن المتهمين وتمثيلهم أمام المحكمة",
         "Apply for the Lawyer role — defend suspects and represent them in court"),
    text("🔧-تقديم-الميكانيكي", "🔧-mechanic-application",
         "تقديم لوظيفة الميكانيكي — إصلاح وتعديل سيارات اللاعبين",
         "Apply for the Mechanic job — repair and customize player vehicles"),
    text("💼-تقديم-وظيفة", "💼-job-application",
         "تقديم للوظائف المدنية — سائق تاكسي، طيار، صاحب بزنس، وغيرها",
         "Apply for civilian jobs — taxi driver, pilot, business owner, and more"),
    text("🔴-تقديم-عصابة", "🔴-gang-application",
         "تقديم لتسجيل عصابة رسمية — الاسم، الأعضاء، المنطقة، وقصة العصابة",
         "Apply to register an official gang — name, members, territory, and backstory"),
};

// Adds staff and senior_mod to the roles that the matching rp-basic set admits. A job role such as
// judge or paramedic is not named, so its holder needs whitelisted as well.
constexpr TemplatePermission kAdvancedCategory5Overwrites[] = {
    {"everyone", 0, kHidden},
    {"whitelisted", kMemberAccess, 0},
    {"staff", kMemberAccess, 0},
    {"moderator", kMemberAccess, 0},
    {"senior_mod", kMemberAccess, 0},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// Five text channels without a purpose, all governed by the category's set since none passes its
// own.
constexpr TemplateChannel kAdvancedCategory5Channels[] = {
    text("📰-أخبار-لوس-سانتوس", "📰-los-santos-news",
         "صحيفة لوس سانتوس الرسمية IC — أخبار المدينة، جرائم، واكتشافات",
         "Los Santos official newspaper IC — city news, crime reports, and discoveries"),
    text("💼-إعلانات-تجارية", "💼-business-ads",
         "إعلانات تجارية IC — افتح محلك، أعلن عن خدماتك، أو ابحث عن موظفين",
         "Business advertisements IC — open your shop, advertise services, or hire employees"),
    text("📱-تويتر-ic", "📱-twitter-ic",
         "تويتر لوس سانتوس — تغريدات شخصياتكم IC فقط",
         "Los Santos Twitter — post as your character, IC only"),
    text("📱-انستقرام-ic", "📱-instagram-ic",
         "انستقرام لوس سانتوس — شارك صور شخصيتك ولحظاتك IC",
         "Los Santos Instagram — share your character's photos and moments IC"),
    text("💑-علاقات-ic", "💑-relationships-ic",
         "علاقات الشخصيات IC — صداقات، عداوات، وقصص حب داخل اللعبة",
         "Character relationships IC — friendships, rivalries, and love stories in-game"),
};

// Chief and officer are listed separately, because a chief without the police role would otherwise
// stay shut out. The staff role, which the IC set admits, gets no allowance here.
constexpr TemplatePermission kAdvancedCategory6Overwrites[] = {
    {"everyone", 0, kHidden},
    {"police_chief", kMemberAccess, 0},
    {"police", kMemberAccess, 0},
    {"moderator", kMemberAccess, 0},
    {"senior_mod", kMemberAccess, 0},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// Both police roles can write in each text channel, announcements and promotions included: the
// category gives them the same bits and no channel narrows them. A limit for one channel goes into
// its own overwrites argument.
constexpr TemplateChannel kAdvancedCategory6Channels[] = {
    text("📋-الإعلانات", "📋-pd-announcements",
         "إعلانات قسم الشرطة الداخلية — جداول الدوريات، سياسات جديدة، وتنبيهات",
         "Internal PD announcements — patrol schedules, new policies, and alerts"),
    text("📝-سجل-الأحداث", "📝-incident-log",
         "توثيق العمليات الأمنية — اسم المشتبه، الموقع، التهمة، والإجراء المتخذ",
         "Document security operations — suspect, location, charge, and action taken"),
    text("🔍-التحقيقات", "🔍-investigations",
         "ملفات التحقيقات الجارية — قضايا مفتوحة وأدلة تحت المراجعة",
         "Active investigation files — open cases and evidence under review"),
    text("📊-الترقيات", "📊-promotions",
         "إعلانات الترقيات والرتب — ترقيات الضباط بناءً على الأداء",
         "Rank promotions and demotions — officer advancement based on performance"),
    voice("🔊-لوبي-الشرطة", "🔊-pd-lobby"),
    voice("🔊-الدورية", "🔊-patrol"),
};

// The keys are ems_chief and paramedic, where rp-basic uses ems. A set copied between templates
// has to have its keys changed, or it names a role that the other template does not define.
constexpr TemplatePermission kAdvancedCategory7Overwrites[] = {
    {"everyone", 0, kHidden},
    {"ems_chief", kMemberAccess, 0},
    {"paramedic", kMemberAccess, 0},
    {"moderator", kMemberAccess, 0},
    {"senior_mod", kMemberAccess, 0},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// The voice lobby needs no set of its own, since the category's allowance already includes
// connecting and speaking.
constexpr TemplateChannel kAdvancedCategory7Channels[] = {
    text("📋-الإعلانات", "📋-ems-announcements",
         "إعلانات قسم الإسعاف — جداول المناوبات، بروتوكولات جديدة، وتحديثات",
         "EMS department announcements — shift schedules, new protocols, and updates"),
    text("📝-سجل-الحالات", "📝-case-log",
         "توثيق حالات الإسعاف — اسم المريض، الإصابة، الموقع، والعلاج",
         "Document EMS cases — patient, injury, location, and treatment provided"),
    text("📚-التدريب", "📚-training",
         "مواد تدريب المسعفين الجدد — بروتوكولات الطوارئ وإجراءات العلاج",
         "New paramedic training materials — emergency protocols and treatment procedures"),
    voice("🔊-لوبي-الإسعاف", "🔊-ems-lobby"),
};

// Narrower than the department sets: moderator, senior_mod and staff are not named, and neither
// are the police roles, so none of those alone opens the courthouse.
constexpr TemplatePermission kAdvancedCategory8Overwrites[] = {
    {"everyone", 0, kHidden},
    {"judge", kMemberAccess, 0},
    {"lawyer", kMemberAccess, 0},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// Judge and lawyer receive identical bits, so both can write in the case and record channels and
// speak in the courtroom.
constexpr TemplateChannel kAdvancedCategory8Channels[] = {
    text("📋-القضايا", "📋-cases",
         "القضايا المفتوحة والمحاكمات القادمة — المتهم، التهمة، والمحامي المعيّن",
         "Open cases and upcoming trials — defendant, charges, and assigned attorney"),
    text("📝-السجلات", "📝-records",
         "سجلات المحكمة والأحكام السابقة — أرشيف القضايا المغلقة",
         "Court records and past verdicts — archive of closed cases"),
    voice("🔊-قاعة-المحكمة", "🔊-courtroom"),
};

// Like the courthouse set, this one leaves out the moderator and staff roles; besides the two gang
// roles only admin and owner are let in.
constexpr TemplatePermission kAdvancedCategory9Overwrites[] = {
    {"everyone", 0, kHidden},
    {"gang_leader", kMemberAccess, 0},
    {"gang_member", kMemberAccess, 0},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// The gang roles do not say which gang, so members of rival gangs read and write in the same
// rules, alliances and wars channels.
constexpr TemplateChannel kAdvancedCategory9Channels[] = {
    text("📋-قوانين-المنظمات", "📋-org-rules",
         "قوانين المنظمات والعصابات — قواعد الحروب، المناطق، والتحالفات",
         "Organization and gang rules — war rules, territories, and alliance guidelines"),
    text("🤝-التحالفات", "🤝-alliances",
         "اتفاقيات التحالف بين المنظمات — توثيق الصفقات والاتفاقات الرسمية",
         "Alliance agreements between organizations — document deals and official pacts"),
    text("⚔️-الحروب", "⚔️-wars",
         "إعلانات وتوثيق الحروب بين العصابات — الأسباب، المناطق، والنتائج",
         "Gang war declarations and documentation — reasons, territories, and outcomes"),
};

// Attached to the FAQ alone, the second channel of the tenth category. The other three are for
// tickets, bug reports and complaints, where members have to be able to write.
constexpr TemplatePermission kAdvancedChannel10_2Overwrites[] = {
    {"everyone", 0, kReadOnly},
};
// Holds the one channel of rp-advanced with overwrites of its own, the FAQ; elsewhere in this
// template access is set per category.
constexpr TemplateChannel kAdvancedCategory10Channels[] = {
    text("🎫-فتح-تذكرة", "🎫-open-ticket",
         "افتح تذكرة دعم للتواصل مع الإدارة — اشرح مشكلتك بالتفصيل",
         "Open a support ticket to contact staff — describe your issue in detail"),
    text("❓-الأسئلة-الشائعة", "❓-faq",
         "إجابات الأسئلة المتكررة — كيفية الدخول، حل المشاكل، ومعلومات عامة",
         "Frequently asked questions — how to join, troubleshooting, and general info", kFaqChannelPurpose, kAdvancedChannel10_2Overwrites),
    text("🐛-الإبلاغ-عن-مشكلة", "🐛-bug-report",
         "أبلغ عن باق أو مشكلة تقنية — اذكر الخطوات لإعادة إنتاج المشكلة",
         "Report bugs or technical issues — include steps to reproduce the problem"),
    text("📢-الشكاوى", "📢-complaints",
         "قدّم شكوى على لاعب أو موقف — أرفق دليل (فيديو/صور) مع الشكوى",
         "File a complaint about a player or situation — attach evidence (video/screenshots)"),
};

// The widest staff set of this template: staff and senior_mod join moderator, admin and owner.
// Department chiefs and gang leaders are not named, so those roles do not open it.
constexpr TemplatePermission kAdvancedCategory11Overwrites[] = {
    {"everyone", 0, kHidden},
    {"staff", kMemberAccess, 0},
    {"moderator", kMemberAccess, 0},
    {"senior_mod", kMemberAccess, 0},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// Status is the first channel and logs the third, while in rp-basic logs comes second, so a
// purpose has to be looked up by its value and not by position.
constexpr TemplateChannel kAdvancedCategory11Channels[] = {
    text("📊-حالة-السيرفر", "📊-server-status",
         "حالة السيرفر المباشرة — عدد اللاعبين، الأداء، ووقت التشغيل (يُحدّث تلقائياً)",
         "Live server status — player count, performance, and uptime (auto-updated)", kStatusChannelPurpose),
    text("📋-لوحة-التحكم", "📋-dashboard",
         "لوحة تحكم الإدارة — روابط سريعة، أدوات، وملاحظات مهمة",
         "Admin dashboard — quick links, tools, and important notes"),
    text("📝-سجل-العقوبات", "📝-punishment-log",
         "سجل العقوبات الإدارية — بان، كيك، تحذيرات، مع الأسباب والأدلة",
         "Admin punishment log — bans, kicks, warnings, with reasons and evidence", kLogsChannelPurpose),
    text("💬-نقاش-الإدارة", "💬-staff-chat",
         "نقاش داخلي للإدارة — تنسيق القرارات، متابعة الشكاوى، وتبادل الآراء",
         "Internal staff discussion — coordinate decisions, follow up on reports"),
    voice("🔊-اجتماع-الإدارة", "🔊-staff-meeting"),
};

// Eleven categories with 4 + 5 + 4 + 7 + 5 + 6 + 4 + 3 + 3 + 4 + 5 = 50 channels. The first is
// read-only, four are open (community, voice, applications and support) and the other six are
// hidden from "everyone". Each row must pair a channel array with the overwrites of the same
// number, which the types alone do not enforce.
constexpr TemplateCategory kAdvancedCategories[] = {
    {"📢 الإعلانات الرسمية", "📢 Official Announcements", kAdvancedCategory1Channels, kAdvancedCategory1Overwrites},
    {"🎮 المجتمع العام", "🎮 General Community", kAdvancedCategory2Channels, kNoOverwrites},
    {"🔊 الصوتيات العامة", "🔊 General Voice", kAdvancedCategory3Channels, kNoOverwrites},
    {"📝 التقديمات والطلبات", "📝 Applications", kAdvancedCategory4Channels, kNoOverwrites},
    {"🎭 قنوات IC", "🎭 IC Channels", kAdvancedCategory5Channels, kAdvancedCategory5Overwrites},
    {"👮 قسم الشرطة", "👮 Police Department", kAdvancedCategory6Channels, kAdvancedCategory6Overwrites},
    {"🚑 قسم الإسعاف", "🚑 EMS Department", kAdvancedCategory7Channels, kAdvancedCategory7Overwrites},
    {"⚖️ المحكمة", "⚖️ Courthouse", kAdvancedCategory8Channels, kAdvancedCategory8Overwrites},
    {"🔴 المنظمات", "🔴 Organizations", kAdvancedCategory9Channels, kAdvancedCategory9Overwrites},
    {"🛠️ الدعم الفني", "🛠️ Tech Support", kAdvancedCategory10Channels, kNoOverwrites},
    {"🔒 الإدارة", "🔒 Administration", kAdvancedCategory11Channels, kAdvancedCategory11Overwrites},
};

// ---- rp-minimal ----

constexpr TemplateRole kMinimalRoles[] = {
    {"owner", "👑 المالك", "👑 Owner", 0xE74063},
    {"admin", "🎖️ المشرف", "🎖️ Admin", 0x2183B3},
    {"whitelisted", "✅ وايت ليست", "✅ Whitelisted", 0x00BDC4},
    {"member", "👤 عضو", "👤 Member", 0x60850B},
};

// Read-only is set per channel in this template, because the rules share a category with the open
// chat; set on the category it would silence the chat too.
constexpr TemplatePermission kMinimalChannel1_1Overwrites[] = {
    {"everyone", 0, kReadOnly},
};
// Has the same content as the rules channel's set but is a separate array, so a change to one
// leaves the other channel alone.
constexpr TemplatePermission kMinimalChannel1_2Overwrites[] = {
    {"everyone", 0, kReadOnly},
};
// The rules channel passes std::nullopt to fill the purpose slot before its overwrites; without it
// the array would land in the purpose parameter and not compile. The announcement and welcome
// purposes share this category, which the larger templates split in two.
constexpr TemplateChannel kMinimalCategory1Channels[] = {
    text("📜-القوانين", "📜-rules",
         "قوانين السيرفر — اقرأها قبل اللعب",
         "Server rules — read before playing", std::nullopt, kMinimalChannel1_1Overwrites),
    announcement("📢-إعلانات", "📢-announcements",
         "إعلانات وتحديثات السيرفر الرسمية",
         "Official server announcements and updates", kAnnouncementChannelPurpose, kMinimalChannel1_2Overwrites),
    text("💬-شات", "💬-chat",
         "الدردشة العامة — رحّب بالأعضاء الجدد وشارك المجتمع",
         "General chat — welcome new members and hang out", kWelcomeChannelPurpose),
    voice("🔊-صوتي", "🔊-voice"),
};

// For the FAQ, the second channel of the second category; the whitelist and support channels
// around it stay writable.
constexpr TemplatePermission kMinimalChannel2_2Overwrites[] = {
    {"everyone", 0, kReadOnly},
};
// The quiz and FAQ purposes sit side by side here. The support channel, where people describe
// their issue directly, has no purpose.
constexpr TemplateChannel kMinimalCategory2Channels[] = {
    text("📋-وايت-ليست", "📋-whitelist",
         "قدّم طلب الوايت ليست للدخول إلى السيرفر",
         "Apply for whitelist access to join the server", kQuizChannelPurpose),
    text("❓-الأسئلة-الشائعة", "❓-faq",
         "إجابات الأسئلة المتكررة — كيفية الدخول وحل المشاكل",
         "Frequently asked questions — how to join and troubleshooting", kFaqChannelPurpose, kMinimalChannel2_2Overwrites),
    text("🎫-الدعم", "🎫-support",
         "تحتاج مساعدة؟ اكتب مشكلتك هنا وسيرد عليك أحد الإدارة",
         "Need help? Describe your issue here and staff will respond"),
};

// The only hidden set of this template. kMinimalRoles has no moderator or staff role, so admin and
// owner are the ones let in.
constexpr TemplatePermission kMinimalCategory3Overwrites[] = {
    {"everyone", 0, kHidden},
    {"admin", kMemberAccess, 0},
    {"owner", kMemberAccess, 0},
};
// Both channels carry a purpose, status and then logs, which completes the same six purposes that
// the larger templates spread over more categories.
constexpr TemplateChannel kMinimalCategory3Channels[] = {
    text("📊-حالة-السيرفر", "📊-server-status",
         "حالة السيرفر المباشرة — يُحدّث تلقائياً بواسطة البوت",
         "Live server status — auto-updated by the bot", kStatusChannelPurpose),
    text("📝-سجل-الإدارة", "📝-admin-log",
         "سجل الإجراءات الإدارية — بان، كيك، تحذيرات",
         "Admin action log — bans, kicks, warnings", kLogsChannelPurpose),
};

// General and server are open as categories and rely on per-channel overwrites where writing is
// denied; only the last category is closed as a whole.
constexpr TemplateCategory kMinimalCategories[] = {
    {"📢 عام", "📢 General", kMinimalCategory1Channels, kNoOverwrites},
    {"🎮 السيرفر", "🎮 Server", kMinimalCategory2Channels, kNoOverwrites},
    {"🔒 الإدارة", "🔒 Administration", kMinimalCategory3Channels, kMinimalCategory3Overwrites},
};

// The id comes first and is what find_server_template compares; names and descriptions follow,
// Arabic before English, then roles and categories. The arrays convert to spans that take their
// length from the array, so adding a role or category needs no count changed here.
constexpr ServerTemplate kTemplates[] = {
    {"rp-basic",
     "سيرفر RP أساسي",
     "Basic RP Server",
     "قالب أساسي لسيرفر FiveM RP مع جميع القنوات الضرورية",
     "Basic FiveM RP server template with all essential channels",
     kBasicRoles,
     kBasicCategories},
    {"rp-advanced",
     "سيرفر RP متقدم",
     "Advanced RP Server",
     "قالب متقدم مع جميع الأقسام للمنظمات والعصابات",
     "Advanced template with all departments, organizations, and gangs",
     kAdvancedRoles,
     kAdvancedCategories},
    {"rp-minimal",
     "سيرفر RP بسيط",
     "Minimal RP Server",
     "قالب بسيط للمجتمعات الصغيرة",
     "Simple template for small communities",
     kMinimalRoles,
     kMinimalCategories},
};

}  // namespace

// The span covers constant data that lives as long as the program, so callers may keep it and have
// nothing to free.
std::span<const ServerTemplate> server_templates() { return kTemplates; }

// Compares exactly and with case: "rp-basic" finds the first entry, while "RP-Basic" gives
// nullptr, which the caller has to check for. A found pointer leads into kTemplates and stays
// valid for the program's life.
const ServerTemplate* find_server_template(std::string_view id) {
  for (const auto& candidate : kTemplates) {
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

// "everyone" is not counted, since it appears only as an overwrite key; rp-basic gives 8.
std::size_t role_count(const ServerTemplate& server_template) { return server_template.roles.size(); }

std::size_t category_count(const ServerTemplate& server_template) { return server_template.categories.size(); }

// Counts the channels inside the categories but not the categories themselves, which Discord also
// treats as channels. For rp-minimal this is 4 + 3 + 2 = 9, while creating the layout takes 12
// Discord channels with its 3 categories.
std::size_t channel_count(const ServerTemplate& server_template) {
  std::size_t count = 0;
  for (const auto& category : server_template.categories) count += category.channels.size();
  return count;
}

// A language other than arabic takes the English topic. A channel without topics, such as a voice
// channel, gives none, so the caller must allow for that.
std::optional<std::string_view> template_topic(const TemplateChannel& channel, TemplateLanguage language) {
  return language == TemplateLanguage::arabic ? channel.topic_ar : channel.topic_en;
}

// Text is the fallback, so a type string that matches neither comparison becomes a text channel
// instead of an error.
int discord_channel_type(std::string_view channel_type) {
  if (channel_type == kAnnouncementChannel) return discord::channel_types::kAnnouncement;
  if (channel_type == kVoiceChannel) return discord::channel_types::kVoice;
  return discord::channel_types::kText;
}

}  // namespace qbh::discord_bot
