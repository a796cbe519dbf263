/*
 * Checks a filter that fills form fields in pages, from fixed entries in its settings or from
 * values learned earlier. A served page has its learnable fields registered in the form cache and
 * known values written into it; a later query or POST body with that page as Referer supplies
 * values to remember. The tests follow this loop from either side: some put values into the cache
 * and look at the page, others send requests and look at the cache. Where learning is tested, the
 * page must be served before the request, because only registered fields are learned.
 */
#include "filters/form_filler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "filtering/filter_manager.h"
#include "filtering/form_cache.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url.h"
#include "tests/support/filter_harness.h"

namespace vesk {
namespace {

// One URL in two roles: the page that is served and the Referer of what its form sends. Learned
// values are kept under it, so both must match.
const char kPage[] = "http://www.site.test/form.html";

Url url(const std::string& text) { return Url(text, false); }

std::unique_ptr<FormFiller> read_form_filler(const std::string& lines) { return test::read_filter<FormFiller>(lines); }

std::string saved(const Filter& filter) { return test::saved_settings(filter); }

uint32_t line_hash(const std::string& key, const std::string& value) { return test::setting_line_hash(key, value); }

// A Form Filler for every URL, with auto-learning as given and the extra setting lines.
std::string form_filler_section(bool auto_learn, const std::string& lines = "", bool logging = false) {
    // Logging is off unless asked for, because only the test that reads crunch records needs it.
    // The extra lines come last, and the blank line after them closes the section.
    return "type = Form Filler\r\nname = Forms\r\nenabled = true\r\nlogging = " + format_bool(logging) +
           "\r\ninclude = *\r\nauto = " + format_bool(auto_learn) + "\r\n" + lines + "\r\n";
}

TEST(FormFillerRegistrationTest, TheTypeIsRegisteredUnderItsExactName) {
    FilterManager& manager = FilterManager::instance();
    // The manager is one shared instance, so its lock is held while the factory is looked up and
    // called; the guard gives it up at the end of the test.
    ScopedLock guard(manager.lock());
    FilterFactory factory = manager.find_factory("Form Filler");
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<Filter> made = factory();
    EXPECT_EQ(made->type_name(), "Form Filler");
    EXPECT_TRUE(made->enabled());
    EXPECT_FALSE(static_cast<FormFiller&>(*made).auto_learn());
}

TEST(FormFillerSettingsTest, FieldsAreKeptByTheirTrimmedLowerCaseName) {
    std::unique_ptr<FormFiller> filter = read_form_filler(
        "auto = true\r\nfield =  E-Mail : me@site.test\r\nfield = city\r\nfield = note:a:b\r\n"
        "field = email:replaced@site.test\r\n");
    // The editor's text area holds one field per line.
    EXPECT_FALSE(filter->parse_setting("field_list", "Zip:12345\r\n\r\n  Name:Ann  \r\n"));
    EXPECT_TRUE(filter->auto_learn());
    // The text area added zip and name. The blanks around the Name line are gone, and the empty
    // line between the two added nothing.
    const std::map<std::string, std::string> expected = {
        {"city", ""}, {"e-mail", " me@site.test"}, {"email", "replaced@site.test"}, {"name", "Ann"},
        {"note", "a:b"}, {"zip", "12345"}};
    EXPECT_EQ(filter->entries(), expected);
    // The editor's text area does not count toward the content hash.
    std::unique_ptr<FormFiller> listed = read_form_filler("auto = true\r\nfield_list = zip:1\r\n");
    // auto is the only line left to count, so the hash of the whole filter equals the hash of that
    // line.
    EXPECT_EQ(listed->content_hash(), line_hash("auto", "true"));

    std::string text = saved(*filter);
    // Entries are saved in the order of their names, one field line each; city gains a colon
    // although it was read without one.
    EXPECT_TRUE(text_ends_with(text, "\r\nauto = true\r\nfield = city:\r\nfield = e-mail: me@site.test\r\n"
                                     "field = email:replaced@site.test\r\nfield = name:Ann\r\nfield = note:a:b\r\n"
                                     "field = zip:12345\r\n"))
        << text;
    EXPECT_EQ(saved(*read_form_filler(text)), text);
    std::unique_ptr<Filter> copy = filter->clone();
    EXPECT_EQ(saved(*copy), text);

    filter->reset_settings();
    EXPECT_FALSE(filter->auto_learn());
    EXPECT_TRUE(filter->entries().empty());
}

TEST(FormFillerSettingsTest, TheFormShowsAutoLearnAndTheStaticEntries) {
    std::string form = read_form_filler("auto = true\r\nfield = q:x<y\r\n")->render_settings_form();
    // This offset needs no check of its own: a missing label gives npos, the largest size_t, and
    // fails the first comparison below.
    size_t common = form.find("URL exclude");
    size_t box = form.find("Auto-learn");
    size_t area = form.find("Static entries");
    ASSERT_NE(box, std::string::npos) << form;
    ASSERT_NE(area, std::string::npos) << form;
    EXPECT_LT(common, box);
    EXPECT_LT(box, area);
    EXPECT_TRUE(text_contains(form, "name=\"auto\" id=\"") && text_contains(form, "value=\"true\" checked>")) << form;
    EXPECT_TRUE(text_contains(form, "name=\"field_list\"")) << form;
    EXPECT_TRUE(text_contains(form, "q:x&lt;y\r\n")) << form;
}

// One page before and after the filter. The text is compared byte for byte, so page_out also fixes
// where an attribute is inserted and which blanks stay.
struct FillCase {
    const char* what;
    std::string filters_cfg;
    // Values learned for the page before it is served: field name and value.
    std::vector<std::pair<std::string, std::string>> learned;
    std::string page_in;
    std::string page_out;
};

void PrintTo(const FillCase& c, std::ostream* out) { *out << c.what; }

class FormFillerPageTest : public testing::TestWithParam<FillCase> {};

// The page as the Form Filler gives it out, after the values were learned on it for alice.
TEST_P(FormFillerPageTest, FillsTheFieldsOfThePage) {
    const FillCase& c = GetParam();
    test::FilterHarness harness(c.filters_cfg);
    for (const auto& [name, value] : c.learned) {
        // The field is registered before its value is stored, as happens when a page is served
        // before its form is sent. The user is alice because run_html serves her when no user is
        // given.
        harness.form_cache().register_field("alice", url(kPage), name);
        harness.form_cache().update("alice", url(kPage), name, value);
    }
    EXPECT_EQ(harness.run_html(kPage, c.page_in).body, c.page_out);
}

const std::string kStatic = "field = Q:static\r\nfield = pw:secret\r\n";

// Static entries match a name in any case and win over learned values, while a learned q does not
// fill name=Q. An empty value attribute is replaced, but value=mine stays. In a radio group or
// select the old checked or selected goes and the blank before it stays, hence the blank after
// value=s in the result. An onchange handler exempts the control. The escaping case starts with a
// quote and a closing bracket, which unescaped would end the attribute and the tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormFillerPageTest,
    testing::Values(
        FillCase{"a static entry matches the field in any case", form_filler_section(false, kStatic), {},
                 "<form><input name=q><input NAME=\"Q\" type=text></form>",
                 "<form><input name=q value=\"static\"><input NAME=\"Q\" type=text value=\"static\"></form>"},
        FillCase{"a learned value with auto-learning on", form_filler_section(true), {{"q", "hello"}},
                 "<form><input type=text name=q value=''><input name=Q></form>",
                 "<form><input type=text name=q value=\"hello\"><input name=Q></form>"},
        FillCase{"a static entry comes before a learned value", form_filler_section(true, kStatic), {{"q", "hello"}},
                 "<form><input name=q></form>", "<form><input name=q value=\"static\"></form>"},
        FillCase{"auto-learning off fills static entries only", form_filler_section(false, kStatic),
                 {{"q", "hello"}, {"city", "Paris"}}, "<form><input name=city><input name=q></form>",
                 "<form><input name=city><input name=q value=\"static\"></form>"},
        FillCase{"an input of type TEXT in capitals is not a text input", form_filler_section(true, kStatic),
                 {{"q", "hello"}}, "<form><input type=TEXT name=q></form>", "<form><input type=TEXT name=q></form>"},
        FillCase{"a password takes a static entry only", form_filler_section(true, kStatic), {{"pw2", "learned"}},
                 "<form><input type=password name=pw><input type=password name=pw2></form>",
                 "<form><input type=password name=pw value=\"secret\"><input type=password name=pw2></form>"},
        FillCase{"an existing value is never overwritten", form_filler_section(true, kStatic), {},
                 "<form><input name=q value=mine></form>", "<form><input name=q value=mine></form>"},
        FillCase{"inputs outside a form are left alone", form_filler_section(true, kStatic), {},
                 "<input name=q><form></form><input name=q>", "<input name=q><form></form><input name=q>"},
        FillCase{"a radio group ends with the stored value checked", form_filler_section(true), {{"size", "m"}},
                 "<form><input type=radio name=size value=s checked><input type=radio name=size value=m>"
                 "<input type=radio name=size value=l></form>",
                 "<form><input type=radio name=size value=s ><input type=radio name=size value=m checked>"
                 "<input type=radio name=size value=l></form>"},
        FillCase{"a radio with an onchange handler is left alone", form_filler_section(true), {{"size", "m"}},
                 "<form><input type=radio name=size value=m onchange=\"go()\"></form>",
                 "<form><input type=radio name=size value=m onchange=\"go()\"></form>"},
        FillCase{"a select takes the stored option", form_filler_section(true), {{"city", "paris"}},
                 "<form><select name=city><option value=rome selected>Rome<option value=paris>Paris</select></form>",
                 "<form><select name=city><option value=rome >Rome<option value=paris selected>Paris</select></form>"},
        FillCase{"a select with an onchange handler is left alone", form_filler_section(true), {{"city", "paris"}},
                 "<form><select name=city onchange=go()><option value=paris>Paris</select></form>",
                 "<form><select name=city onchange=go()><option value=paris>Paris</select></form>"},
        FillCase{"a select outside a form is not filled", form_filler_section(true), {{"city", "paris"}},
                 "<select name=city><option value=paris>Paris</select>",
                 "<select name=city><option value=paris>Paris</select>"},
        FillCase{"every value written is escaped",
                 form_filler_section(false, "field = q:\"><script>alert('x')</script>&\r\n"), {},
                 "<form><input name=q></form>",
                 "<form><input name=q value=\"&quot;&gt;&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;&amp;\">"
                 "</form>"}));

// A filled password shows only as "********" in the crunch record; other fills show as written.
TEST(FormFillerRecords, AFilledPasswordIsHiddenInTheCrunchLog) {
    test::FilterHarness harness(form_filler_section(false, kStatic, true));
    test::FilterRun run = harness.run_html(kPage, "<form><input type=password name=pw><input name=q></form>");
    // The page itself has to carry the real password; only the record hides it.
    EXPECT_EQ(run.body, "<form><input type=password name=pw value=\"secret\"><input name=q value=\"static\"></form>");
    ASSERT_EQ(run.crunch_records.size(), 2u);
    EXPECT_TRUE(text_contains(run.crunch_records[0], "changed         = <input type=password name=pw>\r\n"
                                                     "to              = <input type=password name=pw value=\"********\">"))
        << run.crunch_records[0];
    // Masking one line is not enough: the value may not turn up anywhere in the record.
    EXPECT_FALSE(text_contains(run.crunch_records[0], "secret")) << run.crunch_records[0];
    EXPECT_TRUE(text_contains(run.crunch_records[1], "to              = <input name=q value=\"static\">"))
        << run.crunch_records[1];
}

// A page registers its text inputs, radio groups and selects (a select also outside a form),
// never its password inputs, so that only those can be learned.
TEST(FormFillerLearning, APageRegistersTheFieldsThatCanBeLearned) {
    // auto is off, yet the cache learns below: the setting governs whether learned values are
    // filled in, not whether they are gathered.
    test::FilterHarness harness(form_filler_section(false));
    // Three inputs must stay out of the cache: the password pw, the hidden token, and big, whose
    // type in capitals is not taken as text. The select named outside stands before the form and
    // is registered all the same.
    harness.run_html(kPage,
                     "<select name=outside></select><form><input name=q><input type=password name=pw>"
                     "<input type=radio name=size value=m><input type=hidden name=token><input type=TEXT name=big>"
                     "<select name=city></select></form>");
    // The query names all seven fields, so one that is absent from the cache afterwards was left
    // out because of the page, not because of the request.
    harness.run_request("GET http://www.site.test/go?q=1&pw=2&size=3&token=4&big=5&city=6&outside=7 HTTP/1.1\r\n"
                        "Referer: " + std::string(kPage) + "\r\n\r\n");
    FormCache& cache = harness.form_cache();
    std::string value;
    for (const char* learned : {"q", "size", "city", "outside"})
        EXPECT_TRUE(cache.get("alice", url(kPage), learned, value)) << learned;
    for (const char* ignored : {"pw", "token", "big"}) EXPECT_FALSE(cache.get("alice", url(kPage), ignored, value)) << ignored;
}

// Values are learned for the page that sent them (the Referer), for its user only.
TEST(FormFillerLearning, AQueryTeachesTheReferringPage) {
    test::FilterHarness harness(form_filler_section(true));
    // This first pass registers q for the page, which the query below needs in order to teach
    // anything.
    harness.run_html(kPage, "<form><input name=q></form>");
    test::FilterRun sent = harness.run_request(
        "GET http://www.site.test/go?q=hello%20world HTTP/1.1\r\nReferer: " + std::string(kPage) + "\r\n\r\n");
    // Learning decodes %20 into a blank, but the request goes on with its URL as it was sent.
    EXPECT_TRUE(text_contains(sent.head, "GET http://www.site.test/go?q=hello%20world HTTP/1.1")) << sent.head;
    EXPECT_EQ(harness.run_html(kPage, "<form><input name=q></form>").body, "<form><input name=q value=\"hello world\"></form>");
    EXPECT_EQ(harness.run_html("http://www.site.test/go", "<form><input name=q></form>").body, "<form><input name=q></form>")
        << "the target page learned nothing";
    EXPECT_EQ(harness.run_html(kPage, "<form><input name=q></form>", "bob").body, "<form><input name=q></form>")
        << "another user";
}

struct BodyCase {
    const char* what;
    std::string content_type;
    std::string body;
    // The value learned for q, "" for none.
    std::string learned;
};

void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.what; }

class FormFillerBodyTest : public testing::TestWithParam<BodyCase> {};

// A urlencoded POST body teaches the referring page from its first 4096 bytes; the body
// reaches the server unchanged.
TEST_P(FormFillerBodyTest, APostedFormTeachesTheReferringPage) {
    const BodyCase& c = GetParam();
    test::FilterHarness harness(form_filler_section(true));
    harness.run_html(kPage, "<form method=post><input name=q></form>");
    test::FilterRun run = harness.run_request_with_body("POST http://www.site.test/go HTTP/1.1\r\nReferer: " +
                                                            std::string(kPage) + "\r\nContent-Type: " + c.content_type +
                                                            "\r\n\r\n",
                                                        c.body);
    EXPECT_EQ(run.body, c.body);
    std::string value;
    bool learned = harness.form_cache().get("alice", url(kPage), "q", value);
    // Without a learned value the comparison uses an empty text, the mark for nothing learned in
    // the table.
    EXPECT_EQ(learned ? value : "", c.learned);
}

// "x=" + filler up to `end` bytes, so that what follows starts at that offset.
std::string padded_to(size_t end) { return "x=" + std::string(end - 3, 'a') + "&"; }

// padded_to(n) makes n bytes: 2 for x=, n - 3 letters and 1 for the ampersand. After
// padded_to(4090), q=cut-here fills offsets 4090 to 4099, so only q=cut- lies within the first
// 4096 bytes, and the pair is dropped rather than learned as cut-. After padded_to(4089), q=whole
// takes the last 7 bytes and counts, whether an ampersand or the end of the body follows. A plus
// sign is learned as a blank, and the content type matches in any case and with parameters.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormFillerBodyTest,
    testing::Values(
        BodyCase{"a short body", "application/x-www-form-urlencoded", "a=1&q=hello+world&b=2", "hello world"},
        BodyCase{"the type in capitals with a charset", "Application/X-WWW-Form-Urlencoded; charset=utf-8", "q=%3Cb%3E",
                 "<b>"},
        BodyCase{"another type", "multipart/form-data; boundary=x", "q=hello", ""},
        BodyCase{"a pair beyond the first 4096 bytes", "application/x-www-form-urlencoded",
                 padded_to(4096) + "q=late", ""},
        BodyCase{"a pair cut at the 4096th byte", "application/x-www-form-urlencoded",
                 padded_to(4090) + "q=cut-here", ""},
        BodyCase{"a pair that ends at the 4096th byte", "application/x-www-form-urlencoded",
                 padded_to(4089) + "q=whole&rest=1", "whole"},
        BodyCase{"a body of exactly 4096 bytes", "application/x-www-form-urlencoded", padded_to(4089) + "q=whole",
                 "whole"}));

}  // namespace
}  // namespace vesk
