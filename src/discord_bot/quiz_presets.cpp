/*
 * Builds the built-in quiz sets in code and hands them out read-only. Three small makers, one for
 * each question type, fill the parts of a question that its type uses and leave the rest empty;
 * `build_presets` puts their results together into sets. The first call to `quiz_presets` runs
 * that build and keeps the result for the rest of the program, and both the lookup by id and the
 * summaries read that one list. Nothing here changes the list once it is built, so references and
 * pointers into it stay valid until the program ends.
 */
#include "discord_bot/quiz_presets.hpp"

#include <algorithm>

namespace qbh::discord_bot {

namespace {

using Texts = std::vector<std::string>;

// The correct answer first, then the other three choices in their stored order.
QuizPresetQuestion multiple_choice(std::string question, std::string correct, Texts others) {
  // Copies `correct` instead of moving it, because the text is needed twice: here as the first
  // option and below as the correct answer. For the VDM question the list starts with this one
  // entry and ends with four.
  Texts options{correct};
  // The texts are not compared, so a wrong choice equal to the correct one would be stored as a
  // second identical option.
  options.insert(options.end(), others.begin(), others.end());
  // The fields are filled by position, in the order the struct declares them: type, question,
  // options, answer, keywords, English text. A change to that order must be carried into all three
  // makers, since several neighbours are strings and a swap would still compile.
  return {kMultipleChoice, std::move(question), std::move(options), std::move(correct), {}, std::nullopt};
}

// `answer` is the English word "true" or "false" in lower case, although the questions are in
// Arabic. It is stored without a check, so another spelling would go through as written.
QuizPresetQuestion true_false(std::string question, std::string answer) {
  // The options stay empty: the two possible answers are not stored with the question.
  return {kTrueFalse, std::move(question), {}, std::move(answer), {}, std::nullopt};
}

// `answer` is the one text kept as correct and `keywords` a list kept beside it. In the sets below
// that list repeats the answer itself and adds other forms: "IRL" comes with "irl" and "IRL",
// "turf" with "territory", "hood" and an Arabic word.
QuizPresetQuestion short_answer(std::string question, std::string answer, Texts keywords) {
  // The options are empty here just as for a true or false question, so an empty list does not
  // tell the two types apart; the type field does.
  return {kShortAnswer, std::move(question), {}, std::move(answer), std::move(keywords), std::nullopt};
}

// Each set holds ten questions, exactly one of them a short answer. Sets and questions keep the
// order written here. The id is what `find_quiz_preset` compares, so it must be unique: of two
// sets with the same id only the first would be found, and after a rename a lookup by the old id
// returns null.
std::vector<QuizPreset> build_presets() {
  // The elements of a braced list are const, so the vector copies each preset out of it instead of
  // moving it. The strings exist twice for a moment, which happens once per program because only
  // `quiz_presets` calls this.
  return {
      QuizPreset{"fivem-rules-basic",
                 "قوانين FiveM الأساسية",
                 "FiveM Basic Rules",
                 {multiple_choice("ما هو VDM في FiveM؟", "استخدام السيارة كسلاح لقتل اللاعبين",
                                  {"سرقة السيارات بشكل عشوائي", "القيادة بسرعة عالية", "استخدام تعديلات على السيارة"}),
                  multiple_choice("ما هو RDM في FiveM؟", "قتل اللاعبين بدون سبب RP",
                                  {"الركض بشكل عشوائي", "استخدام أسلحة نارية", "تبادل المال مع اللاعبين"}),
                  true_false("هل يُسمح بالكلام خارج الشخصية (OOC) أثناء المواقف الـ RP؟", "false"),
                  multiple_choice("ماذا يعني مصطلح \"Meta Gaming\"؟", "استخدام معلومات من خارج اللعبة في الـ RP",
                                  {"لعب أكثر من شخصية", "استخدام الشات الصوتي", "التعاون مع فريق"}),
                  true_false("يُسمح بالعودة إلى موقع وفاتك مباشرة بعد الإحياء (NLR)", "false"),
                  multiple_choice("ما هو Power Gaming؟", "إجبار نتيجة RP على اللاعب الآخر",
                                  {"استخدام أسلحة قوية", "رفع مستوى الشخصية بسرعة", "امتلاك سيارات فارهة"}),
                  multiple_choice("ماذا يجب أن تفعل عندما تكون في موقف Fear RP؟", "التصرف بخوف والامتثال للتهديد",
                                  {"مهاجمة الشخص مباشرة", "الخروج من اللعبة", "طلب المساعدة في الشات"}),
                  short_answer("ما هو الاختصار الذي يعني \"في الحياة الحقيقية\"؟", "IRL", {"irl", "IRL"}),
                  true_false("يُسمح باستخدام برامج الغش (Hacks) في السيرفر", "false"),
                  multiple_choice("ما هو Fail RP؟", "التصرف بطريقة غير واقعية لا تناسب الشخصية",
                                  {"خسارة معركة RP", "عدم إكمال مهمة", "نسيان قصة الشخصية"})}},
      QuizPreset{"rp-basics",
                 "أساسيات الـ RP",
                 "RP Basics",
                 {multiple_choice("ما معنى IC؟", "داخل الشخصية (In Character)",
                                  {"معلومات شخصية (Information Character)", "تواصل فوري (Instant Communication)",
                                   "شخصية دولية (International Character)"}),
                  multiple_choice("ما معنى OOC؟", "خارج الشخصية (Out of Character)",
                                  {"عبر الإنترنت فقط (Online Only Chat)", "طلب رسمي (Official Order Command)",
                                   "محادثة أصلية (Original Online Chat)"}),
                  true_false("يجب أن يكون لشخصيتك قصة خلفية (Backstory)", "true"),
                  multiple_choice("ما هو الـ RP الجيد (Good RP)؟", "تفاعل واقعي ومنطقي مع الآخرين",
                                  {"الفوز في جميع المواقف", "امتلاك أفضل الأسلحة", "التحدث بسرعة"}),
                  short_answer("ما هو الاختصار الذي يعني \"خارج الشخصية\"؟", "OOC", {"ooc", "OOC"}),
                  multiple_choice("كيف يجب أن تتعامل مع موقف RP سيء من لاعب آخر؟", "إكمال الموقف ثم تقديم شكوى للإدارة",
                                  {"مغادرة السيرفر فوراً", "الصراخ على اللاعب", "استخدام الغش للانتقام"}),
                  true_false("يمكنك الجمع بين معلومات شخصياتك المختلفة في السيرفر", "false"),
                  multiple_choice("ما هو \"Character Development\"؟", "تطور شخصيتك عبر الوقت والأحداث",
                                  {"تغيير مظهر الشخصية", "شراء أشياء جديدة", "رفع المستوى"}),
                  multiple_choice("ماذا يعني \"Breaking Character\"؟", "الخروج من دور الشخصية أثناء الـ RP",
                                  {"تغيير الشخصية", "موت الشخصية", "إنشاء شخصية جديدة"}),
                  true_false("يُسمح بالتحدث عن أحداث خارج اللعبة أثناء الـ RP", "false")}},
      QuizPreset{"police-rp",
                 "الشرطة والقانون",
                 "Police & Law",
                 {multiple_choice("ما هو أول شيء يجب فعله عند إيقاف مركبة؟", "طلب رخصة القيادة وتسجيل المركبة",
                                  {"تفتيش السيارة مباشرة", "اعتقال السائق", "استدعاء نجدة"}),
                  true_false("يحق للشرطي تفتيش أي شخص بدون سبب", "false"),
                  multiple_choice("متى يحق للشرطي استخدام القوة المميتة؟", "عند وجود تهديد مباشر على حياة شخص",
                                  {"في أي وقت يريد", "عند مطاردة سيارة", "عند مقاومة الاعتقال"}),
                  short_answer("ما هو الاختصار المستخدم للإشارة إلى \"مشتبه به\"؟", "sus", {"sus", "suspect", "مشتبه"}),
                  multiple_choice("ما هي \"Miranda Rights\" أو حقوق المتهم؟", "حق المتهم بالصمت ووجود محامي",
                                  {"حق الشرطي بالتفتيش", "حق المواطن بحمل السلاح", "حق الضحية بالتعويض"}),
                  true_false("يجب على الشرطي ارتداء الكاميرا الجسدية أثناء الخدمة", "true"),
                  multiple_choice("ما هو \"Code 3\" في الشرطة؟", "استجابة طوارئ بالأضواء والصفارات",
                                  {"استراحة غداء", "نهاية المناوبة", "طلب نجدة"}),
                  multiple_choice("كيف يجب التعامل مع شخص يرفض الامتثال؟", "تصعيد تدريجي للقوة مع محاولة التهدئة",
                                  {"استخدام السلاح مباشرة", "تركه يذهب", "استدعاء SWAT فوراً"}),
                  true_false("يمكن للشرطي اعتقال شخص بناءً على مظهره فقط", "false"),
                  multiple_choice("ما هو \"Probable Cause\"؟", "سبب معقول للاشتباه بجريمة",
                                  {"تقرير الشرطة", "أمر القبض", "شهادة الشاهد"})}},
      QuizPreset{
          "gang-rp",
          "عصابات ومنظمات",
          "Gangs & Organizations",
          {multiple_choice("ما هو الحد الأقصى لأعضاء العصابة في موقف RP واحد؟", "يعتمد على قوانين السيرفر (عادة 4-6)",
                           {"غير محدود", "شخصين فقط", "20 شخص"}),
           true_false("يُسمح بالاعتداء على أي شخص لمجرد دخوله منطقة العصابة", "false"),
           multiple_choice("ما هو \"Turf War\"؟", "صراع على السيطرة على منطقة",
                           {"سباق سيارات", "مسابقة طبخ", "تحدي رياضي"}),
           true_false("يجب وجود سبب RP قبل بدء حرب عصابات", "true"),
           multiple_choice("كيف يجب التعامل مع \"السقوط\" في RP العصابات؟", "البقاء على الأرض وعدم إعطاء معلومات",
                           {"الخروج من اللعبة مباشرة", "إخبارهم بموقع العصابة", "الاستسلام فوراً"}),
           multiple_choice("ما هو \"Drive-by\"؟", "إطلاق النار من سيارة متحركة",
                           {"زيارة سريعة", "سباق سيارات", "توصيل طلبات"}),
           true_false("يُسمح بتبادل معلومات العصابة عبر Discord أثناء اللعب", "false"),
           multiple_choice("ما هو \"Rep\" في سياق العصابات؟", "السمعة والاحترام", {"التقارير", "المكافآت", "العقوبات"}),
           short_answer("ما هو المصطلح المستخدم لـ \"منطقة العصابة\"؟", "turf", {"turf", "territory", "hood", "منطقة"}),
           multiple_choice("متى يُسمح بـ \"الانتقام\" من عصابة أخرى؟", "بعد وجود سبب RP واضح وتخطيط مناسب",
                           {"في أي وقت", "فقط في عطلة نهاية الأسبوع", "بعد إذن الإدارة"})}},
      QuizPreset{
          "ems-medical",
          "الإسعاف والطب",
          "EMS & Medical",
          {true_false("يجب على المسعف علاج جميع المرضى بغض النظر عن خلفيتهم", "true"),
           multiple_choice("ما هو \"Triage\" في الطوارئ؟", "تصنيف المرضى حسب شدة الإصابة",
                           {"نقل المريض", "إعطاء الدواء", "إجراء عملية"}),
           true_false("يحق للمسعف رفض الدخول لمنطقة خطرة بدون تأمين الشرطة", "true"),
           multiple_choice("ما هو \"Code Blue\"؟", "توقف القلب أو التنفس", {"حريق", "هروب مريض", "انقطاع الكهرباء"}),
           multiple_choice("كيف يجب التعامل مع معلومات المريض؟", "سرية تامة ولا تُشارك إلا للضرورة الطبية",
                           {"يمكن مشاركتها مع أي شخص", "تُنشر على Discord", "تُعطى للشرطة دائماً"}),
           short_answer("ما هو اختصار \"خدمات الطوارئ الطبية\"؟", "EMS", {"ems", "EMS"}),
           true_false("يمكن للمسعف إعلان وفاة شخص في مكان الحادث", "true"),
           multiple_choice("ما هي الأولوية القصوى عند الوصول لمكان الحادث؟", "تأمين المكان وسلامة الفريق",
                           {"علاج المريض فوراً", "الاتصال بالشرطة", "تصوير الحادث"}),
           multiple_choice("متى يجب نقل المريض للمستشفى؟", "عند الحاجة لرعاية تتجاوز قدرات الإسعاف",
                           {"دائماً في جميع الحالات", "فقط إذا طلب المريض", "عند وجود سيارة إسعاف فارغة"}),
           true_false("يجب احترام رغبة المريض بعدم العلاج إذا كان واعياً", "true")}}};
}

}  // namespace

// Returns a reference to the one shared list, so repeated calls cost no copying. A caller that
// wants to alter or reorder the questions has to work on its own copy.
const std::vector<QuizPreset>& quiz_presets() {
  // A static local is built on the first call only, and other threads that arrive meanwhile wait
  // until it is done. If the build throws, for instance for lack of memory, the next call tries
  // again. Inside a function the list is also ready for code that runs while other static objects
  // are still being set up.
  static const std::vector<QuizPreset> presets = build_presets();
  return presets;
}

// The pointer leads into the shared list: the caller does not own it, must not delete it, and may
// keep it while the program runs. Null means no match and has to be checked for. An empty id finds
// nothing, since none of the sets has one.
const QuizPreset* find_quiz_preset(std::string_view id) {
  // This has to be a reference. With a copy, the returned pointer would lead into a local list
  // that is gone after the return.
  const auto& presets = quiz_presets();
  // Compares whole ids from the front: "police-rp" finds the third set, while "police" and
  // "Police-RP" find none.
  const auto found = std::find_if(presets.begin(), presets.end(), [&](const QuizPreset& p) { return p.id == id; });
  // The end test must come first, because the end iterator may not be dereferenced; `&*found` then
  // turns a valid iterator into a plain pointer.
  return found == presets.end() ? nullptr : &*found;
}

// Copies the id and both names and leaves the questions behind, so the caller may change the
// result without touching the presets. The summaries come in the order of the sets.
std::vector<QuizPresetSummary> quiz_preset_summaries() {
  std::vector<QuizPresetSummary> summaries;
  for (const auto& preset : quiz_presets()) {
    // The count is taken from the stored questions and so follows when one is added; at present it
    // is 10 for each set. The cast is needed because braces refuse an implicit narrowing from the
    // unsigned size to a 32-bit integer.
    summaries.push_back(
        {preset.id, preset.name_ar, preset.name_en, static_cast<std::int32_t>(preset.questions.size())});
  }
  return summaries;
}

}  // namespace qbh::discord_bot
