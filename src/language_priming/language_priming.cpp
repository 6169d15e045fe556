/*
 * Holds a fixed set of sample phrases for each of 100 language codes and picks among them.
 * get_language_priming() turns a code into its set, and choose_priming_variant() turns the style
 * settings into the name of a variant; the two are independent and can be called in either order.
 * The table is a compile-time constant kept sorted by code, which the binary search depends on and
 * the build checks. An unknown code falls back to the English set, so a lookup always yields
 * phrases. No function here changes any state, and the views and references into the table stay
 * valid for the whole run.
 */
#include "language_priming/language_priming.hpp"

#include <algorithm>

namespace zarn::language_priming {

namespace {

// One table row. It owns no text: the code is a view of a string literal, which lives as long as
// the program.
struct Entry {
  // The search key, compared byte by byte and with case. The table uses lower-case codes of two
  // letters, apart from "haw" and "yue", which have three.
  std::string_view code;
  // Six phrases in three pairs, the second of each pair being the first with filler words added.
  // In the "en" row, the first pair has two full sentences, the next joins them with a comma and
  // drops the final stop, and the last is in lower case. Where a script has no case, as in Arabic
  // or Japanese, the last pair drops the commas instead. Neighbouring literals are joined by the
  // compiler, so only a comma ends a phrase, and a split phrase must carry its own space at the
  // break.
  PrimingSet set;
};

// Sorted by code, byte order. Every set says: the speaker thinks the project should move
// forward, and asks to be told whether that works for the listener.
constexpr std::array<Entry, 100> kTable{{
    {"af",
     {{
         "Ek dink ons moet met hierdie projek voortgaan. Laat weet my asseblief of dit vir u werk.",
         "Um, ek dink ons moet, uh, met hierdie projek voortgaan. Laat weet my asseblief of dit vir u "
         "werk.",
         "Ek dink ons moet met die projek aangaan, laat weet my of dit vir jou werk",
         "Um, ek dink ons moet, uh, met die projek aangaan, laat weet my of dit vir jou werk",
         "ek dink ons moet met die projek aangaan, laat weet my of dit vir jou werk",
         "um, ek dink ons moet, uh, met die projek aangaan, laat weet my of dit vir jou werk",
     }}},
    {"am",
     {{
         "በዚህ ፕሮጀክት መቀጠል ያለብን ይመስለኛል። ይህ ለእርስዎ የሚስማማ ከሆነ እባክዎ ያሳውቁኝ።",
         "እ፣ በዚህ ፕሮጀክት፣ እንትን፣ መቀጠል ያለብን ይመስለኛል። ይህ ለእርስዎ የሚስማማ ከሆነ እባክዎ ያሳውቁኝ።",
         "በዚህ ፕሮጀክት መቀጠል ያለብን ይመስለኛል፣ ይሄ ይስማማህ እንደሆነ ንገረኝ",
         "እ፣ በዚህ ፕሮጀክት፣ እንትን፣ መቀጠል ያለብን ይመስለኛል፣ ይሄ ይስማማህ እንደሆነ ንገረኝ",
         "በዚህ ፕሮጀክት መቀጠል ያለብን ይመስለኛል ይሄ ይስማማህ እንደሆነ ንገረኝ",
         "እ በዚህ ፕሮጀክት እንትን መቀጠል ያለብን ይመስለኛል ይሄ ይስማማህ እንደሆነ ንገረኝ",
     }}},
    {"ar",
     {{
         "أعتقد أنه يجب علينا المضي قدمًا في هذا المشروع. أخبرني من فضلك إن كان ذلك يناسبك.",
         "أمم، أعتقد أنه يجب علينا، آه، المضي قدمًا في هذا المشروع. أخبرني من فضلك إن كان ذلك يناسبك.",
         "أظن لازم نكمل في المشروع، قل لي إذا هذا يناسبك",
         "أمم، أظن لازم، آه، نكمل في المشروع، قل لي إذا هذا يناسبك",
         "أظن لازم نكمل في المشروع قل لي إذا هذا يناسبك",
         "أمم أظن لازم آه نكمل في المشروع قل لي إذا هذا يناسبك",
     }}},
    {"as",
     {{
         "মই ভাবো আমি এই প্ৰকল্পটো আগবঢ়াই নিয়া উচিত। এইটো আপোনাৰ বাবে ঠিক হয় নে নহয় জনাব।",
         "অঁ, মই ভাবো আমি এই প্ৰকল্পটো, মানে, আগবঢ়াই নিয়া উচিত। এইটো আপোনাৰ বাবে ঠিক হয় নে নহয় জনাব।",
         "মই ভাবো আমি প্ৰকল্পটো আগবঢ়াই নিয়া উচিত, তোমাৰ বাবে ঠিক নে কোৱা",
         "অঁ, মই ভাবো আমি প্ৰকল্পটো, মানে, আগবঢ়াই নিয়া উচিত, তোমাৰ বাবে ঠিক নে কোৱা",
         "মই ভাবো আমি প্ৰকল্পটো আগবঢ়াই নিয়া উচিত তোমাৰ বাবে ঠিক নে কোৱা",
         "অঁ মই ভাবো আমি প্ৰকল্পটো মানে আগবঢ়াই নিয়া উচিত তোমাৰ বাবে ঠিক নে কোৱা",
     }}},
    {"az",
     {{
         "Məncə, biz bu layihə ilə irəliləməliyik. Zəhmət olmasa, bunun sizə uyğun olub-olmadığını "
         "bildirin.",
         "Hmm, məncə, biz, yəni, bu layihə ilə irəliləməliyik. Zəhmət olmasa, bunun sizə uyğun "
         "olub-olmadığını bildirin.",
         "Məncə, biz layihə ilə davam etməliyik, sənə uyğundursa de",
         "Hmm, məncə, biz, yəni, layihə ilə davam etməliyik, sənə uyğundursa de",
         "məncə, biz layihə ilə davam etməliyik, sənə uyğundursa de",
         "hmm, məncə, biz, yəni, layihə ilə davam etməliyik, sənə uyğundursa de",
     }}},
    {"ba",
     {{
         "Минеңсә, беҙ был проект менән алға барырға тейеш. Һеҙгә уңайлымы, зинһар, хәбәр итегеҙ.",
         "Ммм, минеңсә, беҙ, теге, был проект менән алға барырға тейеш. Һеҙгә уңайлымы, зинһар, хәбәр "
         "итегеҙ.",
         "Минеңсә, беҙ проектты дауам итергә тейеш, һиңә ярай микән, әйт",
         "Ммм, минеңсә, беҙ, теге, проектты дауам итергә тейеш, һиңә ярай микән, әйт",
         "минеңсә, беҙ проектты дауам итергә тейеш, һиңә ярай микән, әйт",
         "ммм, минеңсә, беҙ, теге, проектты дауам итергә тейеш, һиңә ярай микән, әйт",
     }}},
    {"be",
     {{
         "Я думаю, што нам варта рухацца далей з гэтым праектам. Калі ласка, паведаміце, ці падыходзіць "
         "вам гэта.",
         "Эм, я думаю, што нам варта, ну, рухацца далей з гэтым праектам. Калі ласка, паведаміце, ці "
         "падыходзіць вам гэта.",
         "Я думаю, нам трэба рухацца далей з праектам, скажы, ці табе гэта падыходзіць",
         "Эм, я думаю, нам трэба, ну, рухацца далей з праектам, скажы, ці табе гэта падыходзіць",
         "я думаю, нам трэба рухацца далей з праектам, скажы, ці табе гэта падыходзіць",
         "эм, я думаю, нам трэба, ну, рухацца далей з праектам, скажы, ці табе гэта падыходзіць",
     }}},
    {"bg",
     {{
         "Мисля, че трябва да продължим напред с този проект. Моля, уведомете ме дали това ви устройва.",
         "Ъъ, мисля, че трябва да, ами, продължим напред с този проект. Моля, уведомете ме дали това ви "
         "устройва.",
         "Мисля, че трябва да продължим с проекта, кажи ми дали ти е окей",
         "Ъъ, мисля, че трябва да, ами, продължим с проекта, кажи ми дали ти е окей",
         "мисля, че трябва да продължим с проекта, кажи ми дали ти е окей",
         "ъъ, мисля, че трябва да, ами, продължим с проекта, кажи ми дали ти е окей",
     }}},
    {"bn",
     {{
         "আমার মনে হয় আমাদের এই প্রকল্পটি নিয়ে এগিয়ে যাওয়া উচিত। এটি আপনার জন্য সুবিধাজনক কিনা দয়া করে "
         "জানাবেন।",
         "উম, আমার মনে হয় আমাদের, মানে, এই প্রকল্পটি নিয়ে এগিয়ে যাওয়া উচিত। এটি আপনার জন্য সুবিধাজনক কিনা দয়া "
         "করে জানাবেন।",
         "আমার মনে হয় আমাদের প্রজেক্টটা নিয়ে এগোনো উচিত, তোর জন্য ঠিক আছে কিনা বলিস",
         "উম, আমার মনে হয় আমাদের, মানে, প্রজেক্টটা নিয়ে এগোনো উচিত, তোর জন্য ঠিক আছে কিনা বলিস",
         "আমার মনে হয় আমাদের প্রজেক্টটা নিয়ে এগোনো উচিত তোর জন্য ঠিক আছে কিনা বলিস",
         "উম আমার মনে হয় আমাদের মানে প্রজেক্টটা নিয়ে এগোনো উচিত তোর জন্য ঠিক আছে কিনা বলিস",
     }}},
    {"bo",
     {{
         "ངས་བསམ་ན་ང་ཚོས་ལས་གཞི་འདི་ མདུན་དུ་སྐྱོད་དགོས། འདི་ཁྱེད་རང་ལ་འགྲིག་གམ་མི་འགྲིག་ང་ལ་གསུང་རོགས།",
         "ཨ་ ངས་བསམ་ན་ང་ཚོས་ལས་གཞི་འདི་ དེ་ མདུན་དུ་སྐྱོད་དགོས། འདི་ཁྱེད་རང་ལ་འགྲིག་གམ་མི་འགྲིག་ང་ལ་གསུང་རོགས།",
         "ངས་བསམ་ན་ང་ཚོས་ལས་གཞི་ མདུན་དུ་སྐྱོད་དགོས་ཀྱི་འདུག འགྲིག་གམ་ང་ལ་ཤོད",
         "ཨ་ ངས་བསམ་ན་ང་ཚོས་ལས་གཞི་ དེ་ མདུན་དུ་སྐྱོད་དགོས་ཀྱི་འདུག འགྲིག་གམ་ང་ལ་ཤོད",
         "ངས་བསམ་ན་ང་ཚོས་ལས་གཞི་ མདུན་དུ་སྐྱོད་དགོས་ཀྱི་འདུག འགྲིག་གམ་ང་ལ་ཤོད",
         "ཨ་ ངས་བསམ་ན་ང་ཚོས་ལས་གཞི་ དེ་ མདུན་དུ་སྐྱོད་དགོས་ཀྱི་འདུག འགྲིག་གམ་ང་ལ་ཤོད",
     }}},
    {"br",
     {{
         "Me a soñj din e tlefemp mont war-raok gant ar raktres-mañ. Lavarit din mar plij ma'z a mat an "
         "dra-se deoc'h.",
         "Euh, me a soñj din e tlefemp, hm, mont war-raok gant ar raktres-mañ. Lavarit din mar plij ma'z a "
         "mat an dra-se deoc'h.",
         "Me a soñj din e tlefemp kenderc'hel gant ar raktres, lavar din ma'z a mat evidout",
         "Euh, me a soñj din e tlefemp, hm, kenderc'hel gant ar raktres, lavar din ma'z a mat evidout",
         "me a soñj din e tlefemp kenderc'hel gant ar raktres, lavar din ma'z a mat evidout",
         "euh, me a soñj din e tlefemp, hm, kenderc'hel gant ar raktres, lavar din ma'z a mat evidout",
     }}},
    {"bs",
     {{
         "Mislim da bismo trebali nastaviti s ovim projektom. Molim vas, javite mi da li vam to odgovara.",
         "Hm, mislim da bismo trebali, ovaj, nastaviti s ovim projektom. Molim vas, javite mi da li vam to "
         "odgovara.",
         "Mislim da trebamo nastaviti s projektom, javi mi da li ti to odgovara",
         "Hm, mislim da trebamo, ovaj, nastaviti s projektom, javi mi da li ti to odgovara",
         "mislim da trebamo nastaviti s projektom, javi mi da li ti to odgovara",
         "hm, mislim da trebamo, ovaj, nastaviti s projektom, javi mi da li ti to odgovara",
     }}},
    {"ca",
     {{
         "Crec que hauríem de tirar endavant amb aquest projecte. Si us plau, feu-me saber si us va bé.",
         "Eh, crec que hauríem de, doncs, tirar endavant amb aquest projecte. Si us plau, feu-me saber si "
         "us va bé.",
         "Crec que hauríem de tirar endavant amb el projecte, digues-me si et va bé",
         "Eh, crec que hauríem de, doncs, tirar endavant amb el projecte, digues-me si et va bé",
         "crec que hauríem de tirar endavant amb el projecte, digues-me si et va bé",
         "eh, crec que hauríem de, doncs, tirar endavant amb el projecte, digues-me si et va bé",
     }}},
    {"cs",
     {{
         "Myslím, že bychom měli pokračovat v tomto projektu. Dejte mi prosím vědět, zda vám to vyhovuje.",
         "Ehm, myslím, že bychom měli, no, pokračovat v tomto projektu. Dejte mi prosím vědět, zda vám to "
         "vyhovuje.",
         "Myslím, že bychom měli s projektem pokračovat, dej mi vědět, jestli ti to vyhovuje",
         "Ehm, myslím, že bychom měli, no, s projektem pokračovat, dej mi vědět, jestli ti to vyhovuje",
         "myslím, že bychom měli s projektem pokračovat, dej mi vědět, jestli ti to vyhovuje",
         "ehm, myslím, že bychom měli, no, s projektem pokračovat, dej mi vědět, jestli ti to vyhovuje",
     }}},
    {"cy",
     {{
         "Rwy'n meddwl y dylen ni fwrw ymlaen â'r prosiect hwn. Rhowch wybod i mi os yw hynny'n gyfleus i "
         "chi.",
         "Ym, rwy'n meddwl y dylen ni, wel, fwrw ymlaen â'r prosiect hwn. Rhowch wybod i mi os yw hynny'n "
         "gyfleus i chi.",
         "Dwi'n meddwl dylen ni fwrw 'mlaen efo'r prosiect, rho wybod os ydy hynny'n iawn i ti",
         "Ym, dwi'n meddwl dylen ni, wel, fwrw 'mlaen efo'r prosiect, rho wybod os ydy hynny'n iawn i ti",
         "dwi'n meddwl dylen ni fwrw 'mlaen efo'r prosiect, rho wybod os ydy hynny'n iawn i ti",
         "ym, dwi'n meddwl dylen ni, wel, fwrw 'mlaen efo'r prosiect, rho wybod os ydy hynny'n iawn i ti",
     }}},
    {"da",
     {{
         "Jeg synes, vi bør gå videre med dette projekt. Lad mig venligst vide, om det passer Dem.",
         "Øh, jeg synes, vi bør, altså, gå videre med dette projekt. Lad mig venligst vide, om det passer "
         "Dem.",
         "Jeg synes, vi skal køre videre med projektet, sig til, om det passer dig",
         "Øh, jeg synes, vi skal, altså, køre videre med projektet, sig til, om det passer dig",
         "jeg synes, vi skal køre videre med projektet, sig til, om det passer dig",
         "øh, jeg synes, vi skal, altså, køre videre med projektet, sig til, om det passer dig",
     }}},
    {"de",
     {{
         "Ich denke, wir sollten mit diesem Projekt fortfahren. Lassen Sie mich wissen, ob das für Sie "
         "passt.",
         "Ähm, ich denke, wir sollten, eh, mit diesem Projekt fortfahren. Lassen Sie mich wissen, ob das "
         "für Sie passt.",
         "Ich denke, wir sollten mit dem Projekt weitermachen, sag Bescheid, ob das für dich passt",
         "Ähm, ich denke, wir sollten, eh, mit dem Projekt weitermachen, sag Bescheid, ob das für dich "
         "passt",
         "ich denke, wir sollten mit dem projekt weitermachen, sag bescheid, ob das für dich passt",
         "ähm, ich denke, wir sollten, eh, mit dem projekt weitermachen, sag bescheid, ob das für dich "
         "passt",
     }}},
    {"el",
     {{
         "Νομίζω ότι πρέπει να προχωρήσουμε με αυτό το έργο. Παρακαλώ ενημερώστε με αν σας βολεύει.",
         "Εμ, νομίζω ότι πρέπει να, δηλαδή, προχωρήσουμε με αυτό το έργο. Παρακαλώ ενημερώστε με αν σας "
         "βολεύει.",
         "Νομίζω ότι πρέπει να προχωρήσουμε με το έργο, πες μου αν σου κάνει",
         "Εμ, νομίζω ότι πρέπει να, δηλαδή, προχωρήσουμε με το έργο, πες μου αν σου κάνει",
         "νομίζω ότι πρέπει να προχωρήσουμε με το έργο, πες μου αν σου κάνει",
         "εμ, νομίζω ότι πρέπει να, δηλαδή, προχωρήσουμε με το έργο, πες μου αν σου κάνει",
     }}},
    {"en",
     {{
         "I think we should move forward with this project. Let me know if that works for you.",
         "Um, I think we should, uh, move forward with this project. Let me know if that works for you.",
         "I think we should move forward with this project, let me know if that works for you",
         "Um, I think we should, uh, move forward with this project, let me know if that works for you",
         "i think we should move forward with this project",
         "um, i think we should, uh, move forward with this project",
     }}},
    {"es",
     {{
         "Creo que deberíamos seguir adelante con este proyecto. Por favor, hágame saber si le parece "
         "bien.",
         "Eh, creo que deberíamos, este, seguir adelante con este proyecto. Por favor, hágame saber si le "
         "parece bien.",
         "Creo que deberíamos seguir con el proyecto, dime si te va bien",
         "Eh, creo que deberíamos, este, seguir con el proyecto, dime si te va bien",
         "creo que deberíamos seguir con el proyecto, dime si te va bien",
         "eh, creo que deberíamos, este, seguir con el proyecto, dime si te va bien",
     }}},
    {"et",
     {{
         "Ma arvan, et peaksime selle projektiga edasi liikuma. Palun andke mulle teada, kas see sobib "
         "teile.",
         "Ee, ma arvan, et peaksime, noh, selle projektiga edasi liikuma. Palun andke mulle teada, kas see "
         "sobib teile.",
         "Ma arvan, et peaks projektiga edasi minema, anna teada, kas sulle sobib",
         "Ee, ma arvan, et peaks, noh, projektiga edasi minema, anna teada, kas sulle sobib",
         "ma arvan, et peaks projektiga edasi minema, anna teada, kas sulle sobib",
         "ee, ma arvan, et peaks, noh, projektiga edasi minema, anna teada, kas sulle sobib",
     }}},
    {"eu",
     {{
         "Uste dut proiektu honekin aurrera egin beharko genukeela. Mesedez, jakinarazi iezadazu ondo "
         "datorkizun.",
         "Ee, uste dut proiektu honekin, bueno, aurrera egin beharko genukeela. Mesedez, jakinarazi "
         "iezadazu ondo datorkizun.",
         "Uste dut proiektuarekin aurrera egin beharko genukeela, esadazu ondo datorkizun",
         "Ee, uste dut proiektuarekin, bueno, aurrera egin beharko genukeela, esadazu ondo datorkizun",
         "uste dut proiektuarekin aurrera egin beharko genukeela, esadazu ondo datorkizun",
         "ee, uste dut proiektuarekin, bueno, aurrera egin beharko genukeela, esadazu ondo datorkizun",
     }}},
    {"fa",
     {{
         "فکر می‌کنم باید این پروژه را پیش ببریم. لطفاً به من اطلاع دهید که آیا برای شما "
         "مناسب "
         "است.",
         "اوم، فکر می‌کنم باید، یعنی، این پروژه را پیش ببریم. لطفاً به من اطلاع دهید که آیا برای "
         "شما "
         "مناسب است.",
         "فکر کنم باید پروژه رو ادامه بدیم، بهم بگو اگه برات اوکیه",
         "اوم، فکر کنم باید، یعنی، پروژه رو ادامه بدیم، بهم بگو اگه برات اوکیه",
         "فکر کنم باید پروژه رو ادامه بدیم بهم بگو اگه برات اوکیه",
         "اوم فکر کنم باید یعنی پروژه رو ادامه بدیم بهم بگو اگه برات اوکیه",
     }}},
    {"fi",
     {{
         "Mielestäni meidän pitäisi edetä tämän projektin kanssa. Kertokaa minulle, sopiiko tämä teille.",
         "Öö, mielestäni meidän pitäisi, niinku, edetä tämän projektin kanssa. Kertokaa minulle, sopiiko "
         "tämä teille.",
         "Mun mielestä meidän pitäis jatkaa projektia, kerro sopiiko se sulle",
         "Öö, mun mielestä meidän pitäis, niinku, jatkaa projektia, kerro sopiiko se sulle",
         "mun mielestä meidän pitäis jatkaa projektia, kerro sopiiko se sulle",
         "öö, mun mielestä meidän pitäis, niinku, jatkaa projektia, kerro sopiiko se sulle",
     }}},
    {"fo",
     {{
         "Eg haldi, at vit eiga at halda fram við hesi verkætlanini. Vinarliga lat meg vita, um tað hóskar "
         "tykkum.",
         "Øh, eg haldi, at vit eiga at, altso, halda fram við hesi verkætlanini. Vinarliga lat meg vita, "
         "um tað hóskar tykkum.",
         "Eg haldi, at vit skulu halda fram við verkætlanini, sig frá, um tað hóskar tær",
         "Øh, eg haldi, at vit skulu, altso, halda fram við verkætlanini, sig frá, um tað hóskar tær",
         "eg haldi, at vit skulu halda fram við verkætlanini, sig frá, um tað hóskar tær",
         "øh, eg haldi, at vit skulu, altso, halda fram við verkætlanini, sig frá, um tað hóskar tær",
     }}},
    {"fr",
     {{
         "Je pense que nous devrions aller de l'avant avec ce projet. Faites-moi savoir si cela vous "
         "convient.",
         "Euh, je pense que nous devrions, ben, aller de l'avant avec ce projet. Faites-moi savoir si cela "
         "vous convient.",
         "Je pense qu'on devrait avancer sur le projet, dis-moi si ça te va",
         "Euh, je pense qu'on devrait, ben, avancer sur le projet, dis-moi si ça te va",
         "je pense qu'on devrait avancer sur le projet, dis-moi si ça te va",
         "euh, je pense qu'on devrait, ben, avancer sur le projet, dis-moi si ça te va",
     }}},
    {"gl",
     {{
         "Creo que deberiamos seguir adiante con este proxecto. Por favor, fágame saber se lle parece ben.",
         "Eh, creo que deberiamos, pois, seguir adiante con este proxecto. Por favor, fágame saber se lle "
         "parece ben.",
         "Creo que deberiamos seguir co proxecto, dime se che vai ben",
         "Eh, creo que deberiamos, pois, seguir co proxecto, dime se che vai ben",
         "creo que deberiamos seguir co proxecto, dime se che vai ben",
         "eh, creo que deberiamos, pois, seguir co proxecto, dime se che vai ben",
     }}},
    {"gu",
     {{
         "મને લાગે છે કે આપણે આ પ્રોજેક્ટ સાથે આગળ વધવું જોઈએ। કૃપા કરીને મને જણાવો કે તે આપના માટે યોગ્ય છે કે નહીં।",
         "અં, મને લાગે છે કે આપણે, એટલે, આ પ્રોજેક્ટ સાથે આગળ વધવું જોઈએ। કૃપા કરીને મને જણાવો કે તે આપના માટે યોગ્ય છે કે નહીં।",
         "મને લાગે છે કે આપણે પ્રોજેક્ટ આગળ વધારવો જોઈએ, તને ફાવે તો કહેજે",
         "અં, મને લાગે છે કે આપણે, એટલે, પ્રોજેક્ટ આગળ વધારવો જોઈએ, તને ફાવે તો કહેજે",
         "મને લાગે છે કે આપણે પ્રોજેક્ટ આગળ વધારવો જોઈએ તને ફાવે તો કહેજે",
         "અં મને લાગે છે કે આપણે એટલે પ્રોજેક્ટ આગળ વધારવો જોઈએ તને ફાવે તો કહેજે",
     }}},
    {"ha",
     {{
         "Ina ganin ya kamata mu ci gaba da wannan aiki. Don Allah ka sanar da ni ko hakan ya dace da kai.",
         "Um, ina ganin ya kamata mu, wato, ci gaba da wannan aiki. Don Allah ka sanar da ni ko hakan ya "
         "dace da kai.",
         "Ina ganin ya kamata mu ci gaba da aikin, gaya min ko ya yi maka",
         "Um, ina ganin ya kamata mu, wato, ci gaba da aikin, gaya min ko ya yi maka",
         "ina ganin ya kamata mu ci gaba da aikin, gaya min ko ya yi maka",
         "um, ina ganin ya kamata mu, wato, ci gaba da aikin, gaya min ko ya yi maka",
     }}},
    {"haw",
     {{
         "Manaʻo au e pono kākou e hoʻomau i kēia papahana. E ʻoluʻolu e haʻi mai iaʻu inā kūpono kēia iā "
         "ʻoe.",
         "ʻē, manaʻo au e pono kākou e, ʻo ia hoʻi, hoʻomau i kēia papahana. E ʻoluʻolu e haʻi mai iaʻu "
         "inā kūpono kēia iā ʻoe.",
         "Manaʻo au e pono kākou e hoʻomau i ka papahana, haʻi mai inā maikaʻi iā ʻoe",
         "ʻē, manaʻo au e pono kākou e, ʻo ia hoʻi, hoʻomau i ka papahana, haʻi mai inā maikaʻi iā ʻoe",
         "manaʻo au e pono kākou e hoʻomau i ka papahana, haʻi mai inā maikaʻi iā ʻoe",
         "ʻē, manaʻo au e pono kākou e, ʻo ia hoʻi, hoʻomau i ka papahana, haʻi mai inā maikaʻi iā ʻoe",
     }}},
    {"he",
     {{
         "אני חושב שעלינו להתקדם עם הפרויקט הזה. אנא הודיעו לי אם זה מתאים לכם.",
         "אממ, אני חושב שעלינו, כאילו, להתקדם עם הפרויקט הזה. אנא הודיעו לי אם זה מתאים לכם.",
         "נראה לי שכדאי לנו להתקדם עם הפרויקט, תגיד לי אם זה מתאים לך",
         "אממ, נראה לי שכדאי לנו, כאילו, להתקדם עם הפרויקט, תגיד לי אם זה מתאים לך",
         "נראה לי שכדאי לנו להתקדם עם הפרויקט תגיד לי אם זה מתאים לך",
         "אממ נראה לי שכדאי לנו כאילו להתקדם עם הפרויקט תגיד לי אם זה מתאים לך",
     }}},
    {"hi",
     {{
         "मुझे लगता है कि हमें इस परियोजना के साथ आगे बढ़ना चाहिए। कृपया मुझे बताइए कि क्या यह आपके लिए ठीक है।",
         "अं, मुझे लगता है कि हमें, मतलब, इस परियोजना के साथ आगे बढ़ना चाहिए। कृपया मुझे बताइए कि क्या यह आपके लिए ठीक "
         "है।",
         "मुझे लगता है हमें प्रोजेक्ट के साथ आगे बढ़ना चाहिए, बता देना अगर तुम्हारे लिए ठीक है",
         "अं, मुझे लगता है हमें, मतलब, प्रोजेक्ट के साथ आगे बढ़ना चाहिए, बता देना अगर तुम्हारे लिए ठीक है",
         "मुझे लगता है हमें प्रोजेक्ट के साथ आगे बढ़ना चाहिए बता देना अगर तुम्हारे लिए ठीक है",
         "अं मुझे लगता है हमें मतलब प्रोजेक्ट के साथ आगे बढ़ना चाहिए बता देना अगर तुम्हारे लिए ठीक है",
     }}},
    {"hr",
     {{
         "Mislim da bismo trebali nastaviti s ovim projektom. Molim vas, javite mi odgovara li vam to.",
         "Hm, mislim da bismo trebali, ovaj, nastaviti s ovim projektom. Molim vas, javite mi odgovara li "
         "vam to.",
         "Mislim da trebamo nastaviti s projektom, javi mi odgovara li ti to",
         "Hm, mislim da trebamo, ovaj, nastaviti s projektom, javi mi odgovara li ti to",
         "mislim da trebamo nastaviti s projektom, javi mi odgovara li ti to",
         "hm, mislim da trebamo, ovaj, nastaviti s projektom, javi mi odgovara li ti to",
     }}},
    {"ht",
     {{
         "Mwen panse nou ta dwe avanse ak pwojè sa a. Tanpri fè m konnen si sa bon pou ou.",
         "Em, mwen panse nou ta dwe, enben, avanse ak pwojè sa a. Tanpri fè m konnen si sa bon pou ou.",
         "Mwen panse nou ta dwe kontinye ak pwojè a, di m si sa bon pou ou",
         "Em, mwen panse nou ta dwe, enben, kontinye ak pwojè a, di m si sa bon pou ou",
         "mwen panse nou ta dwe kontinye ak pwojè a, di m si sa bon pou ou",
         "em, mwen panse nou ta dwe, enben, kontinye ak pwojè a, di m si sa bon pou ou",
     }}},
    {"hu",
     {{
         "Úgy gondolom, hogy tovább kellene lépnünk ezzel a projekttel. Kérem, jelezze, hogy ez megfelel-e "
         "Önnek.",
         "Öö, úgy gondolom, hogy, hát, tovább kellene lépnünk ezzel a projekttel. Kérem, jelezze, hogy ez "
         "megfelel-e Önnek.",
         "Szerintem haladjunk tovább a projekttel, szólj, ha neked jó így",
         "Öö, szerintem, hát, haladjunk tovább a projekttel, szólj, ha neked jó így",
         "szerintem haladjunk tovább a projekttel, szólj, ha neked jó így",
         "öö, szerintem, hát, haladjunk tovább a projekttel, szólj, ha neked jó így",
     }}},
    {"hy",
     {{
         "Կարծում եմ, որ մենք պետք է առաջ շարժվենք այս նախագծով։ Խնդրում եմ, տեղեկացրեք ինձ, արդյոք դա Ձեզ "
         "հարմար է։",
         "Էէ, կարծում եմ, որ մենք պետք է, այսինքն, առաջ շարժվենք այս նախագծով։ Խնդրում եմ, տեղեկացրեք ինձ, "
         "արդյոք դա Ձեզ հարմար է։",
         "Կարծում եմ, պետք է շարունակենք նախագիծը, ասա, եթե քեզ հարմար է",
         "Էէ, կարծում եմ, պետք է, այսինքն, շարունակենք նախագիծը, ասա, եթե քեզ հարմար է",
         "կարծում եմ, պետք է շարունակենք նախագիծը, ասա, եթե քեզ հարմար է",
         "էէ, կարծում եմ, պետք է, այսինքն, շարունակենք նախագիծը, ասա, եթե քեզ հարմար է",
     }}},
    {"id",
     {{
         "Saya pikir kita harus melanjutkan proyek ini. Mohon beri tahu saya apakah itu cocok untuk Anda.",
         "Em, saya pikir kita harus, anu, melanjutkan proyek ini. Mohon beri tahu saya apakah itu cocok "
         "untuk Anda.",
         "Aku pikir kita harus lanjut sama proyeknya, kabari aku kalau itu oke buat kamu",
         "Em, aku pikir kita harus, anu, lanjut sama proyeknya, kabari aku kalau itu oke buat kamu",
         "aku pikir kita harus lanjut sama proyeknya, kabari aku kalau itu oke buat kamu",
         "em, aku pikir kita harus, anu, lanjut sama proyeknya, kabari aku kalau itu oke buat kamu",
     }}},
    {"is",
     {{
         "Ég held að við ættum að halda áfram með þetta verkefni. Vinsamlegast látið mig vita hvort það "
         "henti yður.",
         "Öh, ég held að við ættum að, sko, halda áfram með þetta verkefni. Vinsamlegast látið mig vita "
         "hvort það henti yður.",
         "Ég held að við ættum að halda áfram með verkefnið, láttu mig vita hvort það henti þér",
         "Öh, ég held að við ættum að, sko, halda áfram með verkefnið, láttu mig vita hvort það henti þér",
         "ég held að við ættum að halda áfram með verkefnið, láttu mig vita hvort það henti þér",
         "öh, ég held að við ættum að, sko, halda áfram með verkefnið, láttu mig vita hvort það henti þér",
     }}},
    {"it",
     {{
         "Penso che dovremmo andare avanti con questo progetto. Mi faccia sapere se per Lei va bene.",
         "Ehm, penso che dovremmo, cioè, andare avanti con questo progetto. Mi faccia sapere se per Lei va "
         "bene.",
         "Penso che dovremmo andare avanti col progetto, fammi sapere se ti va bene",
         "Ehm, penso che dovremmo, cioè, andare avanti col progetto, fammi sapere se ti va bene",
         "penso che dovremmo andare avanti col progetto, fammi sapere se ti va bene",
         "ehm, penso che dovremmo, cioè, andare avanti col progetto, fammi sapere se ti va bene",
     }}},
    {"ja",
     {{
         "このプロジェクトを進めるべきだと思います。それでよろしいかお知らせください。",
         "えっと、このプロジェクトを、あの、進めるべきだと思います。それでよろしいかお知らせください。",
         "このプロジェクト進めたほうがいいと思う、大丈夫か教えて",
         "えっと、このプロジェクト、あの、進めたほうがいいと思う、大丈夫か教えて",
         "このプロジェクト進めたほうがいいと思う大丈夫か教えて",
         "えっとこのプロジェクトあの進めたほうがいいと思う大丈夫か教えて",
     }}},
    {"jw",
     {{
         "Aku mikir awake dhewe kudu nerusake proyek iki. Mangga kabari kula menawi punika cocog kangge "
         "panjenengan.",
         "Em, aku mikir awake dhewe kudu, anu, nerusake proyek iki. Mangga kabari kula menawi punika cocog "
         "kangge panjenengan.",
         "Aku mikir awake dhewe kudu nerusake proyeke, kabari aku yen kuwi cocok kanggo kowe",
         "Em, aku mikir awake dhewe kudu, anu, nerusake proyeke, kabari aku yen kuwi cocok kanggo kowe",
         "aku mikir awake dhewe kudu nerusake proyeke, kabari aku yen kuwi cocok kanggo kowe",
         "em, aku mikir awake dhewe kudu, anu, nerusake proyeke, kabari aku yen kuwi cocok kanggo kowe",
     }}},
    {"ka",
     {{
         "ვფიქრობ, რომ ჩვენ უნდა გავაგრძელოთ ეს პროექტი. გთხოვთ, შემატყობინოთ, გაწყობთ თუ არა ეს.",
         "ეე, ვფიქრობ, რომ ჩვენ უნდა, ანუ, გავაგრძელოთ ეს პროექტი. გთხოვთ, შემატყობინოთ, გაწყობთ თუ არა "
         "ეს.",
         "ვფიქრობ, უნდა გავაგრძელოთ პროექტი, მითხარი, თუ გაწყობს",
         "ეე, ვფიქრობ, უნდა, ანუ, გავაგრძელოთ პროექტი, მითხარი, თუ გაწყობს",
         "ვფიქრობ უნდა გავაგრძელოთ პროექტი მითხარი თუ გაწყობს",
         "ეე ვფიქრობ უნდა ანუ გავაგრძელოთ პროექტი მითხარი თუ გაწყობს",
     }}},
    {"kk",
     {{
         "Менің ойымша, біз бұл жобаны әрі қарай жалғастыруымыз керек. Сізге ыңғайлы ма, маған "
         "хабарлаңызшы.",
         "Ммм, менің ойымша, біз, яғни, бұл жобаны әрі қарай жалғастыруымыз керек. Сізге ыңғайлы ма, маған "
         "хабарлаңызшы.",
         "Менің ойымша, біз жобаны жалғастыруымыз керек, саған ыңғайлы ма, айтшы",
         "Ммм, менің ойымша, біз, яғни, жобаны жалғастыруымыз керек, саған ыңғайлы ма, айтшы",
         "менің ойымша, біз жобаны жалғастыруымыз керек, саған ыңғайлы ма, айтшы",
         "ммм, менің ойымша, біз, яғни, жобаны жалғастыруымыз керек, саған ыңғайлы ма, айтшы",
     }}},
    {"km",
     {{
         "ខ្ញុំគិតថាយើងគួរតែ បន្តគម្រោងនេះទៅមុខ។ សូមប្រាប់ខ្ញុំផងថាតើវាស័ក្តិសមសម្រាប់លោកអ្នកឬទេ។",
         "អឺ, ខ្ញុំគិតថាយើងគួរតែ, គឺ, បន្តគម្រោងនេះទៅមុខ។ សូមប្រាប់ខ្ញុំផងថាតើវាស័ក្តិសមសម្រាប់លោកអ្នកឬទេ។",
         "ខ្ញុំគិតថាយើងគួរ បន្តគម្រោង, ប្រាប់ខ្ញុំផងបើវាអាចបានសម្រាប់ឯង",
         "អឺ, ខ្ញុំគិតថាយើងគួរ, គឺ, បន្តគម្រោង, ប្រាប់ខ្ញុំផងបើវាអាចបានសម្រាប់ឯង",
         "ខ្ញុំគិតថាយើងគួរ បន្តគម្រោង ប្រាប់ខ្ញុំផងបើវាអាចបានសម្រាប់ឯង",
         "អឺ ខ្ញុំគិតថាយើងគួរ គឺ បន្តគម្រោង ប្រាប់ខ្ញុំផងបើវាអាចបានសម្រាប់ឯង",
     }}},
    {"kn",
     {{
         "ನಾವು ಈ ಯೋಜನೆಯೊಂದಿಗೆ ಮುಂದುವರಿಯಬೇಕು ಎಂದು ನಾನು ಭಾವಿಸುತ್ತೇನೆ. ಇದು ನಿಮಗೆ ಸರಿಹೊಂದುತ್ತದೆಯೇ ಎಂದು ದಯವಿಟ್ಟು ತಿಳಿಸಿ.",
         "ಅಂ, ನಾವು ಈ ಯೋಜನೆಯೊಂದಿಗೆ, ಅಂದರೆ, ಮುಂದುವರಿಯಬೇಕು ಎಂದು ನಾನು ಭಾವಿಸುತ್ತೇನೆ. ಇದು ನಿಮಗೆ ಸರಿಹೊಂದುತ್ತದೆಯೇ ಎಂದು ದಯವಿಟ್ಟು "
         "ತಿಳಿಸಿ.",
         "ನಾವು ಪ್ರಾಜೆಕ್ಟ್‌ನೊಂದಿಗೆ ಮುಂದುವರಿಯಬೇಕು ಅನ್ಸುತ್ತೆ, ನಿನಗೆ ಓಕೆ "
         "ಆದ್ರೆ "
         "ಹೇಳು",
         "ಅಂ, ನಾವು ಪ್ರಾಜೆಕ್ಟ್‌ನೊಂದಿಗೆ, ಅಂದರೆ, ಮುಂದುವರಿಯಬೇಕು ಅನ್ಸುತ್ತೆ, ನಿನಗೆ ಓಕೆ "
         "ಆದ್ರೆ "
         "ಹೇಳು",
         "ನಾವು ಪ್ರಾಜೆಕ್ಟ್‌ನೊಂದಿಗೆ ಮುಂದುವರಿಯಬೇಕು ಅನ್ಸುತ್ತೆ ನಿನಗೆ ಓಕೆ "
         "ಆದ್ರೆ "
         "ಹೇಳು",
         "ಅಂ ನಾವು ಪ್ರಾಜೆಕ್ಟ್‌ನೊಂದಿಗೆ ಅಂದರೆ ಮುಂದುವರಿಯಬೇಕು ಅನ್ಸುತ್ತೆ ನಿನಗೆ ಓಕೆ "
         "ಆದ್ರೆ "
         "ಹೇಳು",
     }}},
    {"ko",
     {{
         "이 프로젝트를 진행해야 한다고 생각합니다. 괜찮으신지 알려 주시기 바랍니다.",
         "음, 이 프로젝트를, 그, 진행해야 한다고 생각합니다. 괜찮으신지 알려 주시기 바랍니다.",
         "이 프로젝트 진행해야 할 것 같아, 괜찮은지 알려 줘",
         "음, 이 프로젝트, 그, 진행해야 할 것 같아, 괜찮은지 알려 줘",
         "이 프로젝트 진행해야 할 것 같아 괜찮은지 알려 줘",
         "음 이 프로젝트 그 진행해야 할 것 같아 괜찮은지 알려 줘",
     }}},
    {"la",
     {{
         "Puto nos hoc consilium promovere debere. Quaeso, mihi nuntia an id tibi placeat.",
         "Hem, puto nos, scilicet, hoc consilium promovere debere. Quaeso, mihi nuntia an id tibi placeat.",
         "Puto nos consilium persequi debere, dic mihi an tibi placeat",
         "Hem, puto nos, scilicet, consilium persequi debere, dic mihi an tibi placeat",
         "puto nos consilium persequi debere, dic mihi an tibi placeat",
         "hem, puto nos, scilicet, consilium persequi debere, dic mihi an tibi placeat",
     }}},
    {"lb",
     {{
         "Ech mengen, mir sollten mat dësem Projet weidermaachen. Loosst mech w.e.g. wëssen, ob dat fir "
         "Iech passt.",
         "Äh, ech mengen, mir sollten, also, mat dësem Projet weidermaachen. Loosst mech w.e.g. wëssen, ob "
         "dat fir Iech passt.",
         "Ech mengen, mir sollten mam Projet weidermaachen, so mer Bescheed, ob dat fir dech passt",
         "Äh, ech mengen, mir sollten, also, mam Projet weidermaachen, so mer Bescheed, ob dat fir dech "
         "passt",
         "ech mengen, mir sollten mam projet weidermaachen, so mer bescheed, ob dat fir dech passt",
         "äh, ech mengen, mir sollten, also, mam projet weidermaachen, so mer bescheed, ob dat fir dech "
         "passt",
     }}},
    {"ln",
     {{
         "Nakanisi ete tosengeli kokoba na mosala oyo. Svp, yebisa ngai soki yango ebongi na yo.",
         "Eh, nakanisi ete tosengeli, boye, kokoba na mosala oyo. Svp, yebisa ngai soki yango ebongi na "
         "yo.",
         "Nakanisi tosengeli kokoba na mosala, yebisa ngai soki ebongi na yo",
         "Eh, nakanisi tosengeli, boye, kokoba na mosala, yebisa ngai soki ebongi na yo",
         "nakanisi tosengeli kokoba na mosala, yebisa ngai soki ebongi na yo",
         "eh, nakanisi tosengeli, boye, kokoba na mosala, yebisa ngai soki ebongi na yo",
     }}},
    {"lo",
     {{
         "ຂ້ອຍຄິດວ່າພວກເຮົາຄວນ ດຳເນີນໂຄງການນີ້ຕໍ່ໄປ. ກະລຸນາແຈ້ງໃຫ້ຂ້ອຍຮູ້ວ່າມັນເໝາະສົມກັບທ່ານບໍ່.",
         "ເອີ, ຂ້ອຍຄິດວ່າພວກເຮົາຄວນ, ຄື, ດຳເນີນໂຄງການນີ້ຕໍ່ໄປ. ກະລຸນາແຈ້ງໃຫ້ຂ້ອຍຮູ້ວ່າມັນເໝາະສົມກັບທ່ານບໍ່.",
         "ຂ້ອຍຄິດວ່າພວກເຮົາຄວນ ເຮັດໂຄງການຕໍ່, ບອກຂ້ອຍແດ່ວ່າໂອເຄບໍ່",
         "ເອີ, ຂ້ອຍຄິດວ່າພວກເຮົາຄວນ, ຄື, ເຮັດໂຄງການຕໍ່, ບອກຂ້ອຍແດ່ວ່າໂອເຄບໍ່",
         "ຂ້ອຍຄິດວ່າພວກເຮົາຄວນ ເຮັດໂຄງການຕໍ່ ບອກຂ້ອຍແດ່ວ່າໂອເຄບໍ່",
         "ເອີ ຂ້ອຍຄິດວ່າພວກເຮົາຄວນ ຄື ເຮັດໂຄງການຕໍ່ ບອກຂ້ອຍແດ່ວ່າໂອເຄບໍ່",
     }}},
    {"lt",
     {{
         "Manau, kad turėtume tęsti šį projektą. Prašau pranešti, ar Jums tai tinka.",
         "Ee, manau, kad turėtume, nu, tęsti šį projektą. Prašau pranešti, ar Jums tai tinka.",
         "Manau, kad turėtume tęsti projektą, pasakyk, ar tau tinka",
         "Ee, manau, kad turėtume, nu, tęsti projektą, pasakyk, ar tau tinka",
         "manau, kad turėtume tęsti projektą, pasakyk, ar tau tinka",
         "ee, manau, kad turėtume, nu, tęsti projektą, pasakyk, ar tau tinka",
     }}},
    {"lv",
     {{
         "Es domāju, ka mums vajadzētu turpināt šo projektu. Lūdzu, dariet man zināmu, vai tas Jums der.",
         "Ēē, es domāju, ka mums vajadzētu, nu, turpināt šo projektu. Lūdzu, dariet man zināmu, vai tas "
         "Jums der.",
         "Es domāju, ka mums vajadzētu turpināt projektu, pasaki, vai tev der",
         "Ēē, es domāju, ka mums vajadzētu, nu, turpināt projektu, pasaki, vai tev der",
         "es domāju, ka mums vajadzētu turpināt projektu, pasaki, vai tev der",
         "ēē, es domāju, ka mums vajadzētu, nu, turpināt projektu, pasaki, vai tev der",
     }}},
    {"mg",
     {{
         "Heveriko fa tokony hanohy ity tetikasa ity isika. Azafady, lazao ahy raha mety aminao izany.",
         "Eh, heveriko fa tokony, hoe, hanohy ity tetikasa ity isika. Azafady, lazao ahy raha mety aminao "
         "izany.",
         "Heveriko fa tokony hanohy ny tetikasa isika, lazao ahy raha mety aminao",
         "Eh, heveriko fa tokony, hoe, hanohy ny tetikasa isika, lazao ahy raha mety aminao",
         "heveriko fa tokony hanohy ny tetikasa isika, lazao ahy raha mety aminao",
         "eh, heveriko fa tokony, hoe, hanohy ny tetikasa isika, lazao ahy raha mety aminao",
     }}},
    {"mi",
     {{
         "Ki tōku whakaaro me haere whakamua tātou i tēnei kaupapa. Tēnā koa, whakamōhiotia mai mēnā e pai "
         "ana tēnei ki a koe.",
         "Ē, ki tōku whakaaro me, arā, haere whakamua tātou i tēnei kaupapa. Tēnā koa, whakamōhiotia mai "
         "mēnā e pai ana tēnei ki a koe.",
         "Ki tōku whakaaro me haere tonu tātou i te kaupapa, kōrero mai mēnā e pai ana ki a koe",
         "Ē, ki tōku whakaaro me, arā, haere tonu tātou i te kaupapa, kōrero mai mēnā e pai ana ki a koe",
         "ki tōku whakaaro me haere tonu tātou i te kaupapa, kōrero mai mēnā e pai ana ki a koe",
         "ē, ki tōku whakaaro me, arā, haere tonu tātou i te kaupapa, kōrero mai mēnā e pai ana ki a koe",
     }}},
    {"mk",
     {{
         "Мислам дека треба да продолжиме напред со овој проект. Ве молам, известете ме дали ви одговара.",
         "Ем, мислам дека треба да, значи, продолжиме напред со овој проект. Ве молам, известете ме дали "
         "ви одговара.",
         "Мислам дека треба да продолжиме со проектот, кажи ми дали ти одговара",
         "Ем, мислам дека треба да, значи, продолжиме со проектот, кажи ми дали ти одговара",
         "мислам дека треба да продолжиме со проектот, кажи ми дали ти одговара",
         "ем, мислам дека треба да, значи, продолжиме со проектот, кажи ми дали ти одговара",
     }}},
    {"ml",
     {{
         "ഈ പദ്ധതിയുമായി നമ്മൾ മുന്നോട്ട് പോകണമെന്ന് ഞാൻ കരുതുന്നു. ഇത് താങ്കൾക്ക് സൗകര്യപ്രദമാണോ എന്ന് ദയവായി അറിയിക്കുക.",
         "അം, ഈ പദ്ധതിയുമായി നമ്മൾ, അതായത്, മുന്നോട്ട് പോകണമെന്ന് ഞാൻ കരുതുന്നു. ഇത് താങ്കൾക്ക് സൗകര്യപ്രദമാണോ എന്ന് ദയവായി "
         "അറിയിക്കുക.",
         "പ്രോജക്റ്റുമായി നമ്മൾ മുന്നോട്ട് പോകണമെന്ന് തോന്നുന്നു, നിനക്ക് ഓക്കെ ആണോ എന്ന് പറ",
         "അം, പ്രോജക്റ്റുമായി നമ്മൾ, അതായത്, മുന്നോട്ട് പോകണമെന്ന് തോന്നുന്നു, നിനക്ക് ഓക്കെ ആണോ എന്ന് പറ",
         "പ്രോജക്റ്റുമായി നമ്മൾ മുന്നോട്ട് പോകണമെന്ന് തോന്നുന്നു നിനക്ക് ഓക്കെ ആണോ എന്ന് പറ",
         "അം പ്രോജക്റ്റുമായി നമ്മൾ അതായത് മുന്നോട്ട് പോകണമെന്ന് തോന്നുന്നു നിനക്ക് ഓക്കെ ആണോ എന്ന് പറ",
     }}},
    {"mn",
     {{
         "Бид энэ төслөө урагшлуулах ёстой гэж би бодож байна. Танд тохирох эсэхийг надад мэдэгдэнэ үү.",
         "Ээ, бид, тэр, энэ төслөө урагшлуулах ёстой гэж би бодож байна. Танд тохирох эсэхийг надад "
         "мэдэгдэнэ үү.",
         "Бид төслөө үргэлжлүүлэх ёстой гэж бодож байна, чамд тохирох эсэхийг хэлээрэй",
         "Ээ, бид, тэр, төслөө үргэлжлүүлэх ёстой гэж бодож байна, чамд тохирох эсэхийг хэлээрэй",
         "бид төслөө үргэлжлүүлэх ёстой гэж бодож байна, чамд тохирох эсэхийг хэлээрэй",
         "ээ, бид, тэр, төслөө үргэлжлүүлэх ёстой гэж бодож байна, чамд тохирох эсэхийг хэлээрэй",
     }}},
    {"mr",
     {{
         "मला वाटते की आपण या प्रकल्पासह पुढे जायला हवे. कृपया हे आपल्यासाठी योग्य आहे का ते मला कळवा.",
         "अं, मला वाटते की आपण, म्हणजे, या प्रकल्पासह पुढे जायला हवे. कृपया हे आपल्यासाठी योग्य आहे का ते मला कळवा.",
         "मला वाटतं आपण प्रोजेक्ट पुढे न्यायला हवा, तुला जमतंय का ते सांग",
         "अं, मला वाटतं आपण, म्हणजे, प्रोजेक्ट पुढे न्यायला हवा, तुला जमतंय का ते सांग",
         "मला वाटतं आपण प्रोजेक्ट पुढे न्यायला हवा तुला जमतंय का ते सांग",
         "अं मला वाटतं आपण म्हणजे प्रोजेक्ट पुढे न्यायला हवा तुला जमतंय का ते सांग",
     }}},
    {"ms",
     {{
         "Saya rasa kita patut meneruskan projek ini. Sila maklumkan kepada saya sama ada ia sesuai untuk "
         "anda.",
         "Em, saya rasa kita patut, apa tu, meneruskan projek ini. Sila maklumkan kepada saya sama ada ia "
         "sesuai untuk anda.",
         "Aku rasa kita patut teruskan projek ni, bagitahu aku kalau okey untuk kau",
         "Em, aku rasa kita patut, apa tu, teruskan projek ni, bagitahu aku kalau okey untuk kau",
         "aku rasa kita patut teruskan projek ni, bagitahu aku kalau okey untuk kau",
         "em, aku rasa kita patut, apa tu, teruskan projek ni, bagitahu aku kalau okey untuk kau",
     }}},
    {"mt",
     {{
         "Naħseb li għandna nimxu 'l quddiem b'dan il-proġett. Jekk jogħġbok għarrafni jekk dan "
         "jaqbillekx.",
         "Eħm, naħseb li għandna, jiġifieri, nimxu 'l quddiem b'dan il-proġett. Jekk jogħġbok għarrafni "
         "jekk dan jaqbillekx.",
         "Naħseb li għandna nkomplu bil-proġett, għidli jekk jaqbillekx",
         "Eħm, naħseb li għandna, jiġifieri, nkomplu bil-proġett, għidli jekk jaqbillekx",
         "naħseb li għandna nkomplu bil-proġett, għidli jekk jaqbillekx",
         "eħm, naħseb li għandna, jiġifieri, nkomplu bil-proġett, għidli jekk jaqbillekx",
     }}},
    {"my",
     {{
         "ဒီစီမံကိန်းကို ဆက်လုပ်သင့်တယ်လို့ ကျွန်တော်ထင်ပါတယ်။ ခင်ဗျားအတွက် အဆင်ပြေမပြေ ကျေးဇူးပြု၍ အသိပေးပါ။",
         "အ, ဒီစီမံကိန်းကို, ဟို, ဆက်လုပ်သင့်တယ်လို့ ကျွန်တော်ထင်ပါတယ်။ ခင်ဗျားအတွက် အဆင်ပြေမပြေ ကျေးဇူးပြု၍ အသိပေးပါ။",
         "ဒီပရောဂျက်ကို ဆက်လုပ်သင့်တယ်ထင်တယ်, မင်းအတွက် အဆင်ပြေလား ပြောပါ",
         "အ, ဒီပရောဂျက်ကို, ဟို, ဆက်လုပ်သင့်တယ်ထင်တယ်, မင်းအတွက် အဆင်ပြေလား ပြောပါ",
         "ဒီပရောဂျက်ကို ဆက်လုပ်သင့်တယ်ထင်တယ် မင်းအတွက် အဆင်ပြေလား ပြောပါ",
         "အ ဒီပရောဂျက်ကို ဟို ဆက်လုပ်သင့်တယ်ထင်တယ် မင်းအတွက် အဆင်ပြေလား ပြောပါ",
     }}},
    {"ne",
     {{
         "मलाई लाग्छ हामीले यो परियोजनालाई अगाडि बढाउनुपर्छ। कृपया यो तपाईंलाई ठीक छ कि छैन मलाई जानकारी दिनुहोस्।",
         "अँ, मलाई लाग्छ हामीले, भनेको, यो परियोजनालाई अगाडि बढाउनुपर्छ। कृपया यो तपाईंलाई ठीक छ कि छैन मलाई "
         "जानकारी दिनुहोस्।",
         "मलाई लाग्छ हामीले प्रोजेक्ट अगाडि बढाउनुपर्छ, तिमीलाई ठीक छ भने भन",
         "अँ, मलाई लाग्छ हामीले, भनेको, प्रोजेक्ट अगाडि बढाउनुपर्छ, तिमीलाई ठीक छ भने भन",
         "मलाई लाग्छ हामीले प्रोजेक्ट अगाडि बढाउनुपर्छ तिमीलाई ठीक छ भने भन",
         "अँ मलाई लाग्छ हामीले भनेको प्रोजेक्ट अगाडि बढाउनुपर्छ तिमीलाई ठीक छ भने भन",
     }}},
    {"nl",
     {{
         "Ik denk dat we verder moeten gaan met dit project. Laat u mij alstublieft weten of dat voor u "
         "uitkomt.",
         "Eh, ik denk dat we, nou, verder moeten gaan met dit project. Laat u mij alstublieft weten of dat "
         "voor u uitkomt.",
         "Ik denk dat we door moeten gaan met het project, laat even weten of dat voor jou werkt",
         "Eh, ik denk dat we, nou, door moeten gaan met het project, laat even weten of dat voor jou werkt",
         "ik denk dat we door moeten gaan met het project, laat even weten of dat voor jou werkt",
         "eh, ik denk dat we, nou, door moeten gaan met het project, laat even weten of dat voor jou werkt",
     }}},
    {"nn",
     {{
         "Eg trur vi bør gå vidare med dette prosjektet. Gje meg vennleg beskjed om det passar for Dykk.",
         "Ehm, eg trur vi bør, altså, gå vidare med dette prosjektet. Gje meg vennleg beskjed om det "
         "passar for Dykk.",
         "Eg trur vi bør køyre på med prosjektet, sei frå om det passar for deg",
         "Ehm, eg trur vi bør, altså, køyre på med prosjektet, sei frå om det passar for deg",
         "eg trur vi bør køyre på med prosjektet, sei frå om det passar for deg",
         "ehm, eg trur vi bør, altså, køyre på med prosjektet, sei frå om det passar for deg",
     }}},
    {"no",
     {{
         "Jeg tror vi bør gå videre med dette prosjektet. Vennligst gi meg beskjed om det passer for Dem.",
         "Ehm, jeg tror vi bør, altså, gå videre med dette prosjektet. Vennligst gi meg beskjed om det "
         "passer for Dem.",
         "Jeg tror vi bør kjøre på med prosjektet, si fra om det passer for deg",
         "Ehm, jeg tror vi bør, altså, kjøre på med prosjektet, si fra om det passer for deg",
         "jeg tror vi bør kjøre på med prosjektet, si fra om det passer for deg",
         "ehm, jeg tror vi bør, altså, kjøre på med prosjektet, si fra om det passer for deg",
     }}},
    {"oc",
     {{
         "Pensi que deuriam avançar amb aqueste projècte. Fasètz-me saber se vos conven, se vos plai.",
         "Eu, pensi que deuriam, ben, avançar amb aqueste projècte. Fasètz-me saber se vos conven, se vos "
         "plai.",
         "Pensi que deuriam contunhar lo projècte, digas-me se te va",
         "Eu, pensi que deuriam, ben, contunhar lo projècte, digas-me se te va",
         "pensi que deuriam contunhar lo projècte, digas-me se te va",
         "eu, pensi que deuriam, ben, contunhar lo projècte, digas-me se te va",
     }}},
    {"pa",
     {{
         "ਮੈਨੂੰ ਲੱਗਦਾ ਹੈ ਕਿ ਸਾਨੂੰ ਇਸ ਪ੍ਰੋਜੈਕਟ ਨਾਲ ਅੱਗੇ ਵਧਣਾ ਚਾਹੀਦਾ ਹੈ। ਕਿਰਪਾ ਕਰਕੇ ਮੈਨੂੰ ਦੱਸੋ ਕਿ ਕੀ ਇਹ ਤੁਹਾਡੇ ਲਈ ਠੀਕ ਹੈ।",
         "ਅੰ, ਮੈਨੂੰ ਲੱਗਦਾ ਹੈ ਕਿ ਸਾਨੂੰ, ਮਤਲਬ, ਇਸ ਪ੍ਰੋਜੈਕਟ ਨਾਲ ਅੱਗੇ ਵਧਣਾ ਚਾਹੀਦਾ ਹੈ। ਕਿਰਪਾ ਕਰਕੇ ਮੈਨੂੰ ਦੱਸੋ ਕਿ ਕੀ ਇਹ ਤੁਹਾਡੇ ਲਈ ਠੀਕ "
         "ਹੈ।",
         "ਮੈਨੂੰ ਲੱਗਦਾ ਸਾਨੂੰ ਪ੍ਰੋਜੈਕਟ ਨਾਲ ਅੱਗੇ ਵਧਣਾ ਚਾਹੀਦਾ, ਦੱਸੀਂ ਜੇ ਤੇਰੇ ਲਈ ਠੀਕ ਹੈ",
         "ਅੰ, ਮੈਨੂੰ ਲੱਗਦਾ ਸਾਨੂੰ, ਮਤਲਬ, ਪ੍ਰੋਜੈਕਟ ਨਾਲ ਅੱਗੇ ਵਧਣਾ ਚਾਹੀਦਾ, ਦੱਸੀਂ ਜੇ ਤੇਰੇ ਲਈ ਠੀਕ ਹੈ",
         "ਮੈਨੂੰ ਲੱਗਦਾ ਸਾਨੂੰ ਪ੍ਰੋਜੈਕਟ ਨਾਲ ਅੱਗੇ ਵਧਣਾ ਚਾਹੀਦਾ ਦੱਸੀਂ ਜੇ ਤੇਰੇ ਲਈ ਠੀਕ ਹੈ",
         "ਅੰ ਮੈਨੂੰ ਲੱਗਦਾ ਸਾਨੂੰ ਮਤਲਬ ਪ੍ਰੋਜੈਕਟ ਨਾਲ ਅੱਗੇ ਵਧਣਾ ਚਾਹੀਦਾ ਦੱਸੀਂ ਜੇ ਤੇਰੇ ਲਈ ਠੀਕ ਹੈ",
     }}},
    {"pl",
     {{
         "Myślę, że powinniśmy kontynuować ten projekt. Proszę dać mi znać, czy to Panu odpowiada.",
         "Yyy, myślę, że powinniśmy, no, kontynuować ten projekt. Proszę dać mi znać, czy to Panu "
         "odpowiada.",
         "Myślę, że powinniśmy ruszyć z projektem, daj znać, czy ci to pasuje",
         "Yyy, myślę, że powinniśmy, no, ruszyć z projektem, daj znać, czy ci to pasuje",
         "myślę, że powinniśmy ruszyć z projektem, daj znać, czy ci to pasuje",
         "yyy, myślę, że powinniśmy, no, ruszyć z projektem, daj znać, czy ci to pasuje",
     }}},
    {"ps",
     {{
         "زه فکر کوم چې باید دا پروژه مخ ته یوسو. مهرباني وکړئ ماته خبر راکړئ چې ایا دا ستاسو لپاره سمه "
         "ده.",
         "ام، زه فکر کوم چې باید، یعنې، دا پروژه مخ ته یوسو. مهرباني وکړئ ماته خبر راکړئ چې ایا دا ستاسو "
         "لپاره سمه ده.",
         "زه فکر کوم باید پروژه مخ ته یوسو، راته ووایه که درته سمه وي",
         "ام، زه فکر کوم باید، یعنې، پروژه مخ ته یوسو، راته ووایه که درته سمه وي",
         "زه فکر کوم باید پروژه مخ ته یوسو راته ووایه که درته سمه وي",
         "ام زه فکر کوم باید یعنې پروژه مخ ته یوسو راته ووایه که درته سمه وي",
     }}},
    {"pt",
     {{
         "Acho que devemos seguir em frente com este projeto. Por favor, informe-me se isso lhe convém.",
         "Hum, acho que devemos, tipo, seguir em frente com este projeto. Por favor, informe-me se isso "
         "lhe convém.",
         "Acho que a gente devia seguir com o projeto, me diz se funciona pra você",
         "Hum, acho que a gente devia, tipo, seguir com o projeto, me diz se funciona pra você",
         "acho que a gente devia seguir com o projeto, me diz se funciona pra você",
         "hum, acho que a gente devia, tipo, seguir com o projeto, me diz se funciona pra você",
     }}},
    {"ro",
     {{
         "Cred că ar trebui să mergem mai departe cu acest proiect. Vă rog să-mi spuneți dacă vă convine.",
         "Ăă, cred că ar trebui să, adică, mergem mai departe cu acest proiect. Vă rog să-mi spuneți dacă "
         "vă convine.",
         "Cred că ar trebui să continuăm proiectul, zi-mi dacă e ok pentru tine",
         "Ăă, cred că ar trebui să, adică, continuăm proiectul, zi-mi dacă e ok pentru tine",
         "cred că ar trebui să continuăm proiectul, zi-mi dacă e ok pentru tine",
         "ăă, cred că ar trebui să, adică, continuăm proiectul, zi-mi dacă e ok pentru tine",
     }}},
    {"ru",
     {{
         "Я думаю, что нам следует продвигаться дальше с этим проектом. Пожалуйста, сообщите мне, подходит "
         "ли вам это.",
         "Эм, я думаю, что нам следует, ну, продвигаться дальше с этим проектом. Пожалуйста, сообщите мне, "
         "подходит ли вам это.",
         "Я думаю, нам надо двигаться дальше с проектом, скажи, тебе так подходит",
         "Эм, я думаю, нам надо, ну, двигаться дальше с проектом, скажи, тебе так подходит",
         "я думаю, нам надо двигаться дальше с проектом, скажи, тебе так подходит",
         "эм, я думаю, нам надо, ну, двигаться дальше с проектом, скажи, тебе так подходит",
     }}},
    {"sa",
     {{
         "अहं मन्ये यत् वयम् एतां परियोजनां अग्रे नयेम। कृपया मां सूचयतु यत् एतत् भवते उचितम् अस्ति वा।",
         "अहो, अहं मन्ये यत् वयम्, किल, एतां परियोजनां अग्रे नयेम। कृपया मां सूचयतु यत् एतत् भवते उचितम् अस्ति वा।",
         "अहं मन्ये वयम् परियोजनां अग्रे नयेम, वद यदि तुभ्यम् उचितम्",
         "अहो, अहं मन्ये वयम्, किल, परियोजनां अग्रे नयेम, वद यदि तुभ्यम् उचितम्",
         "अहं मन्ये वयम् परियोजनां अग्रे नयेम वद यदि तुभ्यम् उचितम्",
         "अहो अहं मन्ये वयम् किल परियोजनां अग्रे नयेम वद यदि तुभ्यम् उचितम्",
     }}},
    {"sd",
     {{
         "منهنجو خيال آهي ته اسان کي هن منصوبي سان اڳتي وڌڻ گهرجي. مهرباني ڪري مون کي ٻڌايو ته ڇا اهو "
         "توهان لاءِ ٺيڪ آهي.",
         "ام، منهنجو خيال آهي ته اسان کي، يعني، هن منصوبي سان اڳتي وڌڻ گهرجي. مهرباني ڪري مون کي ٻڌايو ته "
         "ڇا اهو توهان لاءِ ٺيڪ آهي.",
         "منهنجو خيال آهي ته اسان کي منصوبي سان اڳتي وڌڻ گهرجي، ٻڌاءِ ته توکي ٺيڪ آهي",
         "ام، منهنجو خيال آهي ته اسان کي، يعني، منصوبي سان اڳتي وڌڻ گهرجي، ٻڌاءِ ته توکي ٺيڪ آهي",
         "منهنجو خيال آهي ته اسان کي منصوبي سان اڳتي وڌڻ گهرجي ٻڌاءِ ته توکي ٺيڪ آهي",
         "ام منهنجو خيال آهي ته اسان کي يعني منصوبي سان اڳتي وڌڻ گهرجي ٻڌاءِ ته توکي ٺيڪ آهي",
     }}},
    {"si",
     {{
         "අපි මෙම ව්‍යාපෘතිය ඉදිරියට ගෙන යා යුතු යැයි මම සිතමි. මෙය ඔබට සුදුසු දැයි කරුණාකර "
         "මට "
         "දන්වන්න.",
         "අම්, අපි මෙම ව්‍යාපෘතිය, ඒ කියන්නේ, ඉදිරියට ගෙන යා යුතු යැයි මම සිතමි. මෙය ඔබට සුදුසු දැයි කරුණාකර "
         "මට "
         "දන්වන්න.",
         "අපි ප්‍රොජෙක්ට් එක ඉස්සරහට ගෙනියන්න ඕනේ කියලා හිතෙනවා, උඹට "
         "හරිද "
         "කියපන්",
         "අම්, අපි ප්‍රොජෙක්ට් එක, ඒ කියන්නේ, ඉස්සරහට ගෙනියන්න ඕනේ කියලා හිතෙනවා, උඹට "
         "හරිද "
         "කියපන්",
         "අපි ප්‍රොජෙක්ට් එක ඉස්සරහට ගෙනියන්න ඕනේ කියලා හිතෙනවා උඹට "
         "හරිද "
         "කියපන්",
         "අම් අපි ප්‍රොජෙක්ට් එක ඒ කියන්නේ ඉස්සරහට ගෙනියන්න ඕනේ කියලා හිතෙනවා උඹට "
         "හරිද "
         "කියපන්",
     }}},
    {"sk",
     {{
         "Myslím si, že by sme mali pokračovať v tomto projekte. Dajte mi, prosím, vedieť, či vám to "
         "vyhovuje.",
         "Ehm, myslím si, že by sme mali, no, pokračovať v tomto projekte. Dajte mi, prosím, vedieť, či "
         "vám to vyhovuje.",
         "Myslím, že by sme mali pokračovať s projektom, daj mi vedieť, či ti to vyhovuje",
         "Ehm, myslím, že by sme mali, no, pokračovať s projektom, daj mi vedieť, či ti to vyhovuje",
         "myslím, že by sme mali pokračovať s projektom, daj mi vedieť, či ti to vyhovuje",
         "ehm, myslím, že by sme mali, no, pokračovať s projektom, daj mi vedieť, či ti to vyhovuje",
     }}},
    {"sl",
     {{
         "Mislim, da bi morali nadaljevati s tem projektom. Prosim, sporočite mi, ali vam to ustreza.",
         "Hm, mislim, da bi morali, no, nadaljevati s tem projektom. Prosim, sporočite mi, ali vam to "
         "ustreza.",
         "Mislim, da bi morali nadaljevati s projektom, javi mi, če ti to ustreza",
         "Hm, mislim, da bi morali, no, nadaljevati s projektom, javi mi, če ti to ustreza",
         "mislim, da bi morali nadaljevati s projektom, javi mi, če ti to ustreza",
         "hm, mislim, da bi morali, no, nadaljevati s projektom, javi mi, če ti to ustreza",
     }}},
    {"sn",
     {{
         "Ndinofunga kuti tinofanira kuenderera mberi nechirongwa ichi. Ndapota ndiudzei kana "
         "zvichikukodzerai.",
         "Um, ndinofunga kuti tinofanira, kuti, kuenderera mberi nechirongwa ichi. Ndapota ndiudzei kana "
         "zvichikukodzerai.",
         "Ndinofunga tinofanira kuenderera nechirongwa, ndiudze kana zvichikukodzera",
         "Um, ndinofunga tinofanira, kuti, kuenderera nechirongwa, ndiudze kana zvichikukodzera",
         "ndinofunga tinofanira kuenderera nechirongwa, ndiudze kana zvichikukodzera",
         "um, ndinofunga tinofanira, kuti, kuenderera nechirongwa, ndiudze kana zvichikukodzera",
     }}},
    {"so",
     {{
         "Waxaan u maleynayaa inaan hore ugu socono mashruucan. Fadlan ii sheeg haddii ay kugu habboon "
         "tahay.",
         "Em, waxaan u maleynayaa inaan, waa, hore ugu socono mashruucan. Fadlan ii sheeg haddii ay kugu "
         "habboon tahay.",
         "Waxaan u maleynayaa inaan sii wadno mashruuca, ii sheeg haddii ay kuu fiican tahay",
         "Em, waxaan u maleynayaa inaan, waa, sii wadno mashruuca, ii sheeg haddii ay kuu fiican tahay",
         "waxaan u maleynayaa inaan sii wadno mashruuca, ii sheeg haddii ay kuu fiican tahay",
         "em, waxaan u maleynayaa inaan, waa, sii wadno mashruuca, ii sheeg haddii ay kuu fiican tahay",
     }}},
    {"sq",
     {{
         "Mendoj se duhet të ecim përpara me këtë projekt. Ju lutem më njoftoni nëse kjo ju përshtatet.",
         "Ëë, mendoj se duhet të, domethënë, ecim përpara me këtë projekt. Ju lutem më njoftoni nëse kjo "
         "ju përshtatet.",
         "Mendoj se duhet të vazhdojmë me projektin, më thuaj nëse të shkon",
         "Ëë, mendoj se duhet të, domethënë, vazhdojmë me projektin, më thuaj nëse të shkon",
         "mendoj se duhet të vazhdojmë me projektin, më thuaj nëse të shkon",
         "ëë, mendoj se duhet të, domethënë, vazhdojmë me projektin, më thuaj nëse të shkon",
     }}},
    {"sr",
     {{
         "Мислим да би требало да наставимо са овим пројектом. Молим вас, јавите ми да ли вам то одговара.",
         "Хм, мислим да би требало да, овај, наставимо са овим пројектом. Молим вас, јавите ми да ли вам "
         "то одговара.",
         "Мислим да треба да наставимо са пројектом, јави ми да ли ти одговара",
         "Хм, мислим да треба да, овај, наставимо са пројектом, јави ми да ли ти одговара",
         "мислим да треба да наставимо са пројектом, јави ми да ли ти одговара",
         "хм, мислим да треба да, овај, наставимо са пројектом, јави ми да ли ти одговара",
     }}},
    {"su",
     {{
         "Abdi pikir urang kedah neraskeun proyék ieu. Mangga wartosan abdi upami éta cocog kanggo anjeun.",
         "Em, abdi pikir urang kedah, anu, neraskeun proyék ieu. Mangga wartosan abdi upami éta cocog "
         "kanggo anjeun.",
         "Urang pikir urang kudu neruskeun proyékna, béjaan upami éta cocog keur maneh",
         "Em, urang pikir urang kudu, anu, neruskeun proyékna, béjaan upami éta cocog keur maneh",
         "urang pikir urang kudu neruskeun proyékna, béjaan upami éta cocog keur maneh",
         "em, urang pikir urang kudu, anu, neruskeun proyékna, béjaan upami éta cocog keur maneh",
     }}},
    {"sv",
     {{
         "Jag tycker att vi borde gå vidare med det här projektet. Låt mig veta om det passar er.",
         "Öh, jag tycker att vi borde, alltså, gå vidare med det här projektet. Låt mig veta om det passar "
         "er.",
         "Jag tycker vi borde köra vidare med projektet, säg till om det funkar för dig",
         "Öh, jag tycker vi borde, alltså, köra vidare med projektet, säg till om det funkar för dig",
         "jag tycker vi borde köra vidare med projektet, säg till om det funkar för dig",
         "öh, jag tycker vi borde, alltså, köra vidare med projektet, säg till om det funkar för dig",
     }}},
    {"sw",
     {{
         "Nadhani tunapaswa kuendelea na mradi huu. Tafadhali nijulishe kama hilo linakufaa.",
         "Aa, nadhani tunapaswa, yaani, kuendelea na mradi huu. Tafadhali nijulishe kama hilo linakufaa.",
         "Nadhani tunapaswa kuendelea na mradi, niambie kama inakufaa",
         "Aa, nadhani tunapaswa, yaani, kuendelea na mradi, niambie kama inakufaa",
         "nadhani tunapaswa kuendelea na mradi, niambie kama inakufaa",
         "aa, nadhani tunapaswa, yaani, kuendelea na mradi, niambie kama inakufaa",
     }}},
    {"ta",
     {{
         "நாம் இந்தத் திட்டத்துடன் முன்னேற வேண்டும் என்று நான் நினைக்கிறேன். இது உங்களுக்கு ஏற்றதா என்று தயவுசெய்து எனக்குத் "
         "தெரிவியுங்கள்.",
         "ம்ம், நாம் இந்தத் திட்டத்துடன், அதாவது, முன்னேற வேண்டும் என்று நான் நினைக்கிறேன். இது உங்களுக்கு ஏற்றதா என்று "
         "தயவுசெய்து எனக்குத் தெரிவியுங்கள்.",
         "நாம ப்ராஜெக்ட்டோட முன்னாடி போகணும்னு நினைக்கிறேன், உனக்கு ஓகேவான்னு சொல்லு",
         "ம்ம், நாம ப்ராஜெக்ட்டோட, அதாவது, முன்னாடி போகணும்னு நினைக்கிறேன், உனக்கு ஓகேவான்னு சொல்லு",
         "நாம ப்ராஜெக்ட்டோட முன்னாடி போகணும்னு நினைக்கிறேன் உனக்கு ஓகேவான்னு சொல்லு",
         "ம்ம் நாம ப்ராஜெக்ட்டோட அதாவது முன்னாடி போகணும்னு நினைக்கிறேன் உனக்கு ஓகேவான்னு சொல்லு",
     }}},
    {"te",
     {{
         "మనం ఈ ప్రాజెక్టుతో ముందుకు వెళ్లాలని నేను అనుకుంటున్నాను. ఇది మీకు అనుకూలంగా ఉందో లేదో దయచేసి నాకు తెలియజేయండి.",
         "అం, మనం ఈ ప్రాజెక్టుతో, అంటే, ముందుకు వెళ్లాలని నేను అనుకుంటున్నాను. ఇది మీకు అనుకూలంగా ఉందో లేదో దయచేసి నాకు తెలియజేయండి.",
         "మనం ప్రాజెక్టుతో ముందుకెళ్లాలి అనుకుంటున్నా, నీకు ఓకేనా చెప్పు",
         "అం, మనం ప్రాజెక్టుతో, అంటే, ముందుకెళ్లాలి అనుకుంటున్నా, నీకు ఓకేనా చెప్పు",
         "మనం ప్రాజెక్టుతో ముందుకెళ్లాలి అనుకుంటున్నా నీకు ఓకేనా చెప్పు",
         "అం మనం ప్రాజెక్టుతో అంటే ముందుకెళ్లాలి అనుకుంటున్నా నీకు ఓకేనా చెప్పు",
     }}},
    {"tg",
     {{
         "Ба фикрам, мо бояд ин лоиҳаро пеш барем. Лутфан ба ман хабар диҳед, ки оё ин ба Шумо мувофиқ "
         "аст.",
         "Ҳм, ба фикрам, мо бояд, яъне, ин лоиҳаро пеш барем. Лутфан ба ман хабар диҳед, ки оё ин ба Шумо "
         "мувофиқ аст.",
         "Ба фикрам, мо бояд лоиҳаро давом диҳем, гӯй, ки ба ту мувофиқ аст",
         "Ҳм, ба фикрам, мо бояд, яъне, лоиҳаро давом диҳем, гӯй, ки ба ту мувофиқ аст",
         "ба фикрам, мо бояд лоиҳаро давом диҳем, гӯй, ки ба ту мувофиқ аст",
         "ҳм, ба фикрам, мо бояд, яъне, лоиҳаро давом диҳем, гӯй, ки ба ту мувофиқ аст",
     }}},
    {"th",
     {{
         "ผมคิดว่าเราควร เดินหน้าโครงการนี้ต่อไป กรุณาแจ้งให้ผมทราบว่าสะดวกสำหรับคุณหรือไม่",
         "เอ่อ, ผมคิดว่าเราควร, แบบว่า, เดินหน้าโครงการนี้ต่อไป กรุณาแจ้งให้ผมทราบว่าสะดวกสำหรับคุณหรือไม่",
         "เราว่าเราควร ทำโปรเจกต์ต่อ, บอกหน่อยว่าโอเคไหม",
         "เอ่อ, เราว่าเราควร, แบบว่า, ทำโปรเจกต์ต่อ, บอกหน่อยว่าโอเคไหม",
         "เราว่าเราควร ทำโปรเจกต์ต่อ บอกหน่อยว่าโอเคไหม",
         "เอ่อ เราว่าเราควร แบบว่า ทำโปรเจกต์ต่อ บอกหน่อยว่าโอเคไหม",
     }}},
    {"tk",
     {{
         "Meniň pikirimçe, biz bu taslama bilen öňe gitmeli. Haýyş edýärin, bu Size amatlymy, maňa habar "
         "beriň.",
         "Hmm, meniň pikirimçe, biz, ýagny, bu taslama bilen öňe gitmeli. Haýyş edýärin, bu Size amatlymy, "
         "maňa habar beriň.",
         "Meniň pikirimçe, biz taslamany dowam etmeli, saňa amatlymy, aýt",
         "Hmm, meniň pikirimçe, biz, ýagny, taslamany dowam etmeli, saňa amatlymy, aýt",
         "meniň pikirimçe, biz taslamany dowam etmeli, saňa amatlymy, aýt",
         "hmm, meniň pikirimçe, biz, ýagny, taslamany dowam etmeli, saňa amatlymy, aýt",
     }}},
    {"tl",
     {{
         "Sa tingin ko ay dapat nating ituloy ang proyektong ito. Pakisabi po sa akin kung ayos lang ito "
         "sa inyo.",
         "Ah, sa tingin ko ay dapat nating, ano, ituloy ang proyektong ito. Pakisabi po sa akin kung ayos "
         "lang ito sa inyo.",
         "Sa tingin ko dapat nating ituloy ang proyekto, sabihin mo kung ok lang sa'yo",
         "Ah, sa tingin ko dapat nating, ano, ituloy ang proyekto, sabihin mo kung ok lang sa'yo",
         "sa tingin ko dapat nating ituloy ang proyekto, sabihin mo kung ok lang sa'yo",
         "ah, sa tingin ko dapat nating, ano, ituloy ang proyekto, sabihin mo kung ok lang sa'yo",
     }}},
    {"tr",
     {{
         "Bence bu projeyle ilerlememiz gerekiyor. Lütfen bunun sizin için uygun olup olmadığını bana "
         "bildirin.",
         "Şey, bence bu projeyle, yani, ilerlememiz gerekiyor. Lütfen bunun sizin için uygun olup "
         "olmadığını bana bildirin.",
         "Bence projeyle devam etmeliyiz, sana uyuyor mu söyle",
         "Şey, bence projeyle, yani, devam etmeliyiz, sana uyuyor mu söyle",
         "bence projeyle devam etmeliyiz, sana uyuyor mu söyle",
         "şey, bence projeyle, yani, devam etmeliyiz, sana uyuyor mu söyle",
     }}},
    {"tt",
     {{
         "Минемчә, без бу проект белән алга барырга тиеш. Сезгә уңайлымы, зинһар, хәбәр итегез.",
         "Ммм, минемчә, без, ягъни, бу проект белән алга барырга тиеш. Сезгә уңайлымы, зинһар, хәбәр "
         "итегез.",
         "Минемчә, без проектны дәвам итәргә тиеш, сиңа ярыймы, әйт",
         "Ммм, минемчә, без, ягъни, проектны дәвам итәргә тиеш, сиңа ярыймы, әйт",
         "минемчә, без проектны дәвам итәргә тиеш, сиңа ярыймы, әйт",
         "ммм, минемчә, без, ягъни, проектны дәвам итәргә тиеш, сиңа ярыймы, әйт",
     }}},
    {"uk",
     {{
         "Я думаю, що нам варто рухатися далі з цим проєктом. Будь ласка, повідомте мене, чи вам це "
         "підходить.",
         "Ем, я думаю, що нам варто, ну, рухатися далі з цим проєктом. Будь ласка, повідомте мене, чи вам "
         "це підходить.",
         "Я думаю, нам треба рухатися далі з проєктом, скажи, чи тобі це підходить",
         "Ем, я думаю, нам треба, ну, рухатися далі з проєктом, скажи, чи тобі це підходить",
         "я думаю, нам треба рухатися далі з проєктом, скажи, чи тобі це підходить",
         "ем, я думаю, нам треба, ну, рухатися далі з проєктом, скажи, чи тобі це підходить",
     }}},
    {"ur",
     {{
         "میرا خیال ہے کہ ہمیں اس منصوبے کے ساتھ آگے بڑھنا چاہیے۔ براہ کرم مجھے بتائیں کہ کیا یہ آپ کے لیے "
         "مناسب ہے۔",
         "ام، میرا خیال ہے کہ ہمیں، یعنی، اس منصوبے کے ساتھ آگے بڑھنا چاہیے۔ براہ کرم مجھے بتائیں کہ کیا "
         "یہ آپ کے لیے مناسب ہے۔",
         "میرا خیال ہے ہمیں پروجیکٹ کے ساتھ آگے بڑھنا چاہیے، بتا دینا اگر تمہارے لیے ٹھیک ہے",
         "ام، میرا خیال ہے ہمیں، یعنی، پروجیکٹ کے ساتھ آگے بڑھنا چاہیے، بتا دینا اگر تمہارے لیے ٹھیک ہے",
         "میرا خیال ہے ہمیں پروجیکٹ کے ساتھ آگے بڑھنا چاہیے بتا دینا اگر تمہارے لیے ٹھیک ہے",
         "ام میرا خیال ہے ہمیں یعنی پروجیکٹ کے ساتھ آگے بڑھنا چاہیے بتا دینا اگر تمہارے لیے ٹھیک ہے",
     }}},
    {"uz",
     {{
         "Menimcha, biz bu loyiha bilan oldinga siljishimiz kerak. Iltimos, bu Sizga mos kelishini menga "
         "xabar bering.",
         "Hmm, menimcha, biz, ya'ni, bu loyiha bilan oldinga siljishimiz kerak. Iltimos, bu Sizga mos "
         "kelishini menga xabar bering.",
         "Menimcha, biz loyihani davom ettirishimiz kerak, senga to'g'ri kelsa ayt",
         "Hmm, menimcha, biz, ya'ni, loyihani davom ettirishimiz kerak, senga to'g'ri kelsa ayt",
         "menimcha, biz loyihani davom ettirishimiz kerak, senga to'g'ri kelsa ayt",
         "hmm, menimcha, biz, ya'ni, loyihani davom ettirishimiz kerak, senga to'g'ri kelsa ayt",
     }}},
    {"vi",
     {{
         "Tôi nghĩ chúng ta nên tiếp tục với dự án này. Xin vui lòng cho tôi biết điều đó có phù hợp với "
         "anh chị không.",
         "Ừm, tôi nghĩ chúng ta nên, à, tiếp tục với dự án này. Xin vui lòng cho tôi biết điều đó có phù "
         "hợp với anh chị không.",
         "Tôi nghĩ mình nên làm tiếp dự án, cho tôi biết nếu bạn thấy ổn",
         "Ừm, tôi nghĩ mình nên, à, làm tiếp dự án, cho tôi biết nếu bạn thấy ổn",
         "tôi nghĩ mình nên làm tiếp dự án, cho tôi biết nếu bạn thấy ổn",
         "ừm, tôi nghĩ mình nên, à, làm tiếp dự án, cho tôi biết nếu bạn thấy ổn",
     }}},
    {"yi",
     {{
         "איך מיין אַז מיר דאַרפֿן גיין ווייטער מיט דעם פּראָיעקט. זייט אַזוי גוט און לאָזט מיך וויסן צי דאָס פּאַסט "
         "אײַך.",
         "אַמ, איך מיין אַז מיר דאַרפֿן, הייסט, גיין ווייטער מיט דעם פּראָיעקט. זייט אַזוי גוט און לאָזט מיך וויסן "
         "צי דאָס פּאַסט אײַך.",
         "איך מיין מיר דאַרפֿן גיין ווייטער מיטן פּראָיעקט, זאָג מיר צי ס'פּאַסט דיר",
         "אַמ, איך מיין מיר דאַרפֿן, הייסט, גיין ווייטער מיטן פּראָיעקט, זאָג מיר צי ס'פּאַסט דיר",
         "איך מיין מיר דאַרפֿן גיין ווייטער מיטן פּראָיעקט זאָג מיר צי ס'פּאַסט דיר",
         "אַמ איך מיין מיר דאַרפֿן הייסט גיין ווייטער מיטן פּראָיעקט זאָג מיר צי ס'פּאַסט דיר",
     }}},
    {"yo",
     {{
         "Mo rò pé ó yẹ kí a tẹ̀síwájú pẹ̀lú iṣẹ́ àkànṣe yìí. Ẹ jọ̀wọ́ ẹ jẹ́ kí n mọ̀ bóyá ó bá yín mu.",
         "Ẹ̀m, mo rò pé ó yẹ kí a, ìyẹn ni, tẹ̀síwájú pẹ̀lú iṣẹ́ àkànṣe yìí. Ẹ jọ̀wọ́ ẹ jẹ́ kí n mọ̀ bóyá ó bá yín "
         "mu.",
         "Mo rò pé ó yẹ kí a tẹ̀síwájú pẹ̀lú iṣẹ́ náà, sọ fún mi bóyá ó bá ọ mu",
         "Ẹ̀m, mo rò pé ó yẹ kí a, ìyẹn ni, tẹ̀síwájú pẹ̀lú iṣẹ́ náà, sọ fún mi bóyá ó bá ọ mu",
         "mo rò pé ó yẹ kí a tẹ̀síwájú pẹ̀lú iṣẹ́ náà, sọ fún mi bóyá ó bá ọ mu",
         "ẹ̀m, mo rò pé ó yẹ kí a, ìyẹn ni, tẹ̀síwájú pẹ̀lú iṣẹ́ náà, sọ fún mi bóyá ó bá ọ mu",
     }}},
    {"yue",
     {{
         "我認為我哋應該繼續推進呢個項目。請話俾我知呢個安排係咪適合您。",
         "嗯，我認為我哋應該，嗰個，繼續推進呢個項目。請話俾我知呢個安排係咪適合您。",
         "我覺得我哋應該繼續搞個項目，話我知啱唔啱你",
         "嗯，我覺得我哋應該，嗰個，繼續搞個項目，話我知啱唔啱你",
         "我覺得我哋應該繼續搞個項目 話我知啱唔啱你",
         "嗯 我覺得我哋應該 嗰個 繼續搞個項目 話我知啱唔啱你",
     }}},
    {"zh",
     {{
         "我认为我们应该推进这个项目。请告诉我这样是否适合您。",
         "嗯，我认为我们应该，那个，推进这个项目。请告诉我这样是否适合您。",
         "我觉得我们应该继续推进这个项目，告诉我这样行不行",
         "嗯，我觉得我们应该，那个，继续推进这个项目，告诉我这样行不行",
         "我觉得我们应该继续推进这个项目 告诉我这样行不行",
         "嗯 我觉得我们应该 那个 继续推进这个项目 告诉我这样行不行",
     }}},
}};

// lower_bound() in get_language_priming() needs this order; a misplaced row could otherwise become
// unreachable without any error. A prefix sorts before the longer code, so the order is "ha",
// "haw", "he", and likewise "yo", "yue", "zh". Equal neighbours also pass this check, and the
// search would then find only the first, so a new code must not already be in the table.
static_assert(std::ranges::is_sorted(kTable, {}, &Entry::code));

// The row number of the fallback set, worked out at compile time so that it follows the table when
// rows are added or moved. With the present rows "af" is 0 and "en" is 18.
constexpr std::size_t kEnglish = [] {
  // A plain scan is enough, as it runs in the compiler and costs nothing at run time.
  for (std::size_t i = 0; i < kTable.size(); ++i)
    if (kTable[i].code == "en") return i;
  // One past the last row, meaning that no row has the code "en"; the assertion below turns that
  // into a build error.
  return kTable.size();
}();
// Guards the unchecked index in get_language_priming(). If the "en" row were removed or renamed,
// the build would stop here instead of the fallback reading past the table.
static_assert(kEnglish < kTable.size());

}  // namespace

// Gives the enumerator's own spelling as text. The result is a view of a literal, so it can be
// kept without copying.
std::string_view to_string(PrimingVariant variant) {
  // There is no default label, which lets compilers that check switches over enums warn when a new
  // variant has no case here.
  switch (variant) {
    case PrimingVariant::Formal:
      return "Formal";
    case PrimingVariant::FormalWithFiller:
      return "FormalWithFiller";
    case PrimingVariant::Casual:
      return "Casual";
    case PrimingVariant::CasualWithFiller:
      return "CasualWithFiller";
    case PrimingVariant::VeryCasual:
      return "VeryCasual";
    case PrimingVariant::VeryCasualWithFiller:
      // Leaves the switch for the return below it. That way the function has a return value on
      // each path, and a value outside the enumerators would also come back as
      // "VeryCasualWithFiller".
      break;
  }
  return "VeryCasualWithFiller";
}

// Expects a bare lower-case code and does no trimming or case folding: "de" finds the German row,
// while "DE" and "de-AT" both give the English set. The caller gets no sign that the fallback was
// used. The returned reference points into the constant table, so it never dangles.
const PrimingSet& get_language_priming(std::string_view language) {
  // The table has no codes of other lengths, so an empty string or a longer tag such as "en-US"
  // goes straight to the fallback without a search.
  if (language.size() == 2 || language.size() == 3) {
    // Binary search on the code field of the rows. It gives the first row whose code is not less
    // than the one asked for, which is not yet a match.
    auto it = std::ranges::lower_bound(kTable, language, {}, &Entry::code);
    // Both tests are needed, and in this order. "zz" sorts after the last row, so the iterator is
    // end() and must not be dereferenced. "jv" lands on the "jw" row, and only the comparison
    // keeps that row from being returned for it.
    if (it != kTable.end() && it->code == language) return it->set;
  }
  // Reached for a wrong length as well as for a code that was searched and not found. The index is
  // in range thanks to the assertion on kEnglish.
  return kTable[kEnglish].set;
}

// Lists the codes that get_language_priming() answers with their own row, in table order from "af"
// to "zh". The array is returned by value, but its elements are views of the literals and stay
// valid.
std::array<std::string_view, 100> priming_languages() {
  // The length must equal that of kTable: transform() writes one element per row and does not
  // check the end of the output. Adding a language therefore means changing both sizes, along with
  // the declared return type.
  std::array<std::string_view, 100> out;
  // The member pointer serves as the function applied to each row, so just the code is copied and
  // the phrases are left alone.
  std::ranges::transform(kTable, out.begin(), &Entry::code);
  return out;
}

// Reduces three settings to one of six variants. Capitalization is tested first and outweighs
// punctuation; fillers then choose between the two members of the pair. For example, capitals on,
// full punctuation and fillers kept give FormalWithFiller, and the same with any other punctuation
// setting gives CasualWithFiller.
PrimingVariant choose_priming_variant(Capitalization capitalization, Punctuation punctuation,
                                      FillerWords fillers) {
  // Only Kept selects a variant with filler words; any other setting takes the plain one.
  const bool kept = fillers == FillerWords::Kept;
  // Without capitals the punctuation setting is not looked at, so Off with Full punctuation still
  // gives VeryCasual or VeryCasualWithFiller. This test has to come before the punctuation test,
  // or that combination would come out as Formal.
  if (capitalization == Capitalization::Off)
    return kept ? PrimingVariant::VeryCasualWithFiller : PrimingVariant::VeryCasual;
  // Reached only when capitals are wanted. Full is the one punctuation setting that leads to the
  // formal pair.
  if (punctuation == Punctuation::Full)
    return kept ? PrimingVariant::FormalWithFiller : PrimingVariant::Formal;
  // What remains is capitals with less than full punctuation, and any punctuation value other than
  // Full ends up here.
  return kept ? PrimingVariant::CasualWithFiller : PrimingVariant::Casual;
}

}  // namespace zarn::language_priming
