/*
 * Checks how proxy mappings are read, chosen from, edited and written back. Text goes in through
 * read_configuration or an editor form, is normalised on the way, and comes out through
 * write_configuration or the file, so most tests compare the exact written text. Choosing proxies
 * walks the mappings in order and sorts the proxies of the one that applies by rank. Edits reach
 * the file at once, unless a ProxyEdit is open, and only after a load has given the manager a
 * path.
 */
#include "server/proxy_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/web/query_params.h"
#include "foundation/web/url.h"
#include "foundation/web/url_matcher.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

uint32_t frozen_clock() { return 0; }

// A manager whose save job sits on a timer service that never runs it.
class ProxyManagerTest : public ::testing::Test {
protected:
    ProxyManagerTest() : timers_(frozen_clock, false), manager_(&timers_) {}

    void read(const std::string& text) {
        StringStream stream(text);
        manager_.read_configuration(stream);
    }

    std::string written() {
        StringStream stream;
        manager_.write_configuration(stream);
        return stream.text();
    }

    // "host:port" of every selected proxy, joined by blanks, then "direct" or "no direct".
    std::string select(const std::string& url) {
        std::vector<Address> proxies;
        bool direct = false;
        // The result tells only whether there are proxies to try. It is false for a mapping
        // without proxies and when no mapping applies, so direct has to be looked at separately.
        bool any = manager_.select_proxies(Url(url, false), proxies, direct);
        std::string text;
        for (const Address& proxy : proxies) text += proxy.to_string() + " ";
        EXPECT_EQ(any, !proxies.empty());
        return text + (direct ? "direct" : "no direct");
    }

    std::vector<std::string> names() {
        std::vector<std::string> list;
        for (const ProxyMapping& mapping : manager_.mappings()) list.push_back(mapping.name());
        return list;
    }

    void use_file() {
        // The file does not exist yet, so this load reads nothing, but the manager keeps the path
        // and later edits write there.
        path_ = dir_.file("proxies.cfg");
        manager_.load_configuration(path_);
    }

    // Stands before manager_, which is given its address: members are destroyed in reverse order,
    // so the service outlives the manager.
    TimerService timers_;
    ProxyManager manager_;
    test::TempDir dir_;
    std::string path_;
};

TEST_F(ProxyManagerTest, ReadsRecordsAndWritesThemInTheirOwnForm) {
    read("# proxies\r\n"
         "\r\n"
         "name = Office\r\n"
         "include = hostx/path\r\n"
         "include = @news\r\n"
         "exclude = private.office.example\r\n"
         "proxy = http://Proxy1:3128\r\n"
         "proxy = proxy2\r\n"
         "no equals sign here\r\n"
         "colour = blue\r\n"
         "direct = yes\r\n"
         "\r\n"
         "\r\n"
         "include = *.a.example\r\n"
         "proxy = proxy2:8080\r\n"
         "proxy = http://:99\r\n"
         "\r\n");
    ASSERT_EQ(names(), (std::vector<std::string>{"Office", "Office"}));  // the second took the name before it
    // Category references are written before host patterns, so @news comes ahead of hostx although
    // it was read after it. The direct line is written even when it is false.
    EXPECT_EQ(written(),
              "name = Office\r\n"
              "include = @news\r\n"
              "include = hostx\r\n"
              "exclude = private.office.example\r\n"
              "proxy = proxy1:3128\r\n"
              "proxy = proxy2:8080\r\n"
              "direct = true\r\n"
              "\r\n"
              "name = Office\r\n"
              "include = *.a.example\r\n"
              "proxy = proxy2:8080\r\n"
              "direct = false\r\n"
              "\r\n");
    // Each address is held once, in the order first met.
    std::vector<UpstreamProxy> upstream = manager_.upstream_proxies();
    // proxy2:8080 is named by both mappings but has one entry, and so one rank, shared between
    // them.
    ASSERT_EQ(upstream.size(), 2u);
    EXPECT_EQ(upstream[0].address.to_string(), "proxy1:3128");
    EXPECT_EQ(upstream[1].address.to_string(), "proxy2:8080");
    EXPECT_EQ(upstream[1].rank, 20);
}

// A blank after "http://" is no part of the proxy's host: the saved files read back to the
// same proxy, and its rank reaches it.
TEST_F(ProxyManagerTest, BlankAfterTheSchemeIsNoPartOfTheProxy) {
    read("name = A\r\nproxy = http://  Proxy1:3128\r\n\r\n");
    EXPECT_EQ(written(), "name = A\r\nproxy = proxy1:3128\r\ndirect = false\r\n\r\n");
    // A rank record finds its proxy by address. With the blanks left in the host, proxy1:3128
    // would match nothing and the rank of 45 would be lost.
    StringStream ranks("address = proxy1:3128\r\nrank = 45\r\n\r\n");
    manager_.read_state(ranks);
    EXPECT_EQ(manager_.rank_of(Address("proxy1", 3128)), 45);
}

TEST_F(ProxyManagerTest, ListValuesHoldOneItemPerLine) {
    ProxyMapping mapping(&manager_, "Lists");
    // Empties the lists and turns direct off but keeps the name. A mapping made by name may
    // otherwise start with "include = *", which would show up in the text below.
    mapping.clear();
    // Items may be parted by \r\n, \n or a lone \r. Blanks around an item are trimmed, empty lines
    // are skipped, and a path is cut, so "*.b.example/x" becomes "*.b.example".
    mapping.parse_setting("include_list", "*.a.example\n  *.b.example/x  \r\n\r\n\r@news");
    mapping.parse_setting("exclude_list", "c.example/");
    // The scheme is recognised in upper case too, and ":7" is left out because it has no host.
    mapping.parse_setting("proxy_list", "p1\r\n\r\n  HTTP://P2:81  \n:7");
    StringStream stream;
    mapping.write(stream);
    EXPECT_EQ(stream.text(),
              "name = Lists\r\n"
              "include = @news\r\n"
              "include = *.a.example\r\n"
              "include = *.b.example\r\n"
              "exclude = c.example\r\n"
              "proxy = p1:8080\r\n"
              "proxy = p2:81\r\n"
              "direct = false\r\n"
              "\r\n");
    EXPECT_EQ(mapping.proxy_list_text(), "p1:8080\r\np2:81\r\n");
}

TEST_F(ProxyManagerTest, ReadingAgainStartsEveryProxyAfresh) {
    read("name = A\r\ninclude = *\r\nproxy = a:1\r\n\r\n");
    // Lifts a:1 from 20 to 21, so that the 20 seen after the second read proves that the old rank
    // was thrown away, although the same address is named again.
    manager_.update_rank(Address("a", 1), 1);
    read("name = B\r\ninclude = *\r\nproxy = b:2\r\nproxy = a:1\r\n");  // the last record needs no empty line
    ASSERT_EQ(names(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(manager_.rank_of(Address("a", 1)), 20);
    EXPECT_EQ(manager_.upstream_proxies()[0].address.to_string(), "b:2");
}

TEST_F(ProxyManagerTest, WithoutAFileEveryUrlGoesDirect) {
    // A failed load leaves the manager usable with no mappings, and a URL that no mapping applies
    // to goes direct.
    EXPECT_FALSE(manager_.load_configuration(dir_.file("missing.cfg")));
    EXPECT_TRUE(manager_.mappings().empty());
    EXPECT_EQ(select("http://www.example.com/"), "direct");
}

TEST_F(ProxyManagerTest, TheFirstApplyingMappingDecides) {
    read("name = Office\r\ninclude = *.office.example\r\nexclude = open.office.example\r\n"
         "proxy = a:3128\r\nproxy = b:3128\r\ndirect = false\r\n\r\n"
         "name = Nothing\r\ninclude = *.none.example\r\ndirect = false\r\n\r\n"
         "name = All\r\ninclude = *\r\nproxy = c:8080\r\ndirect = true\r\n\r\n");
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"http://www.office.example/x", "a:3128 b:3128 no direct"},
        {"http://open.office.example/", "c:8080 direct"},  // excluded from the first: the next decides
        {"http://a.none.example/", "no direct"},            // applies without proxies: the handle goes direct
        {"http://elsewhere.example/", "c:8080 direct"},
    };
    for (const Case& c : cases) EXPECT_EQ(select(c.url), c.expected) << c.url;
}

TEST_F(ProxyManagerTest, ProxiesAreOfferedByRankAndNeighbouringRepeatsDropped) {
    read("name = M\r\ninclude = *\r\nproxy = a:3128\r\nproxy = b:3128\r\nproxy = a:3128\r\nproxy = c:3128\r\n\r\n");
    // Only a repeat right behind its twin is dropped. Here b:3128 stands between the two entries
    // for a:3128, so both stay.
    EXPECT_EQ(select("http://h/"), "a:3128 b:3128 a:3128 c:3128 no direct");  // equal ranks keep their order
    for (int i = 0; i < 20; ++i) manager_.update_rank(Address("b", 3128), 1);  // b: 40
    manager_.update_rank(Address("c", 3128), -1);                               // c: 10
    // Sorted by falling rank the list is b (40), a (20), a (20), c (10). The two entries for a are
    // now neighbours, so one of them goes.
    EXPECT_EQ(select("http://h/"), "b:3128 a:3128 c:3128 no direct");
}

TEST_F(ProxyManagerTest, CategoryReferencesAskTheHostsCategory) {
    set_host_categorizer([](const std::string& host) { return std::string(host == "news.example" ? "news" : ""); });
    read("name = News\r\ninclude = @news\r\nproxy = n:1\r\n\r\n");
    EXPECT_EQ(select("http://news.example/"), "n:1 no direct");
    EXPECT_EQ(select("http://other.example/"), "direct");
    // The categorizer is set through a free function and not on the manager, so it would outlast
    // this fixture and answer for later tests if it were not taken out here.
    set_host_categorizer(nullptr);
}

TEST_F(ProxyManagerTest, UniqueMappingNames) {
    // An empty name becomes the default one. Otherwise a number after a blank is cut off first and
    // the lowest free number from 2 up is added if the rest is taken: "Office 7" is cut to
    // "Office", which is taken, as is "Office 2", so it becomes "Office 3".
    manager_.add_mapping("");
    manager_.add_mapping("Office");
    manager_.add_mapping("Office");
    manager_.add_mapping("Office 7");
    EXPECT_EQ(names(), (std::vector<std::string>{"New Proxy Mapping", "Office", "Office 2", "Office 3"}));
    struct Case {
        const char* text;
        const char* expected;
    };
    // "Home 3" loses its number even though it is free. "Office2" and "12" keep theirs, as no
    // blank parts a name from the digits. "Office  5" loses the number and one blank only, and
    // "Office " with its remaining blank counts as a different name from "Office".
    const Case cases[] = {
        {"", "New Proxy Mapping 2"}, {"  Home  ", "Home"},         {"Home 3", "Home"},
        {"Office 2", "Office 4"},    {"Office2", "Office2"},       {"12", "12"},
        {"Office  5", "Office "},  {"New Proxy Mapping", "New Proxy Mapping 2"},
    };
    // Asking for a name does not reserve it: both "  Home  " and "Home 3" are answered with
    // "Home".
    for (const Case& c : cases) EXPECT_EQ(manager_.unique_mapping_name(c.text), c.expected) << '"' << c.text << '"';
}

TEST_F(ProxyManagerTest, AMappingMadeByNameTakesEveryHostDirectly) {
    ProxyMapping& made = manager_.add_mapping("Any");
    EXPECT_TRUE(made.direct());
    EXPECT_TRUE(made.proxies().empty());
    // An empty proxy list writes no proxy line at all, while the default pattern and the direct
    // flag are written out.
    EXPECT_EQ(written(), "name = Any\r\ninclude = *\r\ndirect = true\r\n\r\n");
}

TEST_F(ProxyManagerTest, EditsAreSavedToTheFile) {
    use_file();
    manager_.add_mapping("One");
    EXPECT_EQ(test::read_file(path_), "name = One\r\ninclude = *\r\ndirect = true\r\n\r\n");
    manager_.add_mapping("Two");
    // The copy goes to the end of the list, not next to its original, and gets a name of its own.
    ProxyMapping* last = manager_.duplicate_mapping("One");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->name(), "One 2");
    EXPECT_EQ(names(), (std::vector<std::string>{"One", "Two", "One 2"}));
    // An unknown name copies nothing and gives back the last mapping, so a pointer that is not
    // null does not prove that a copy was made. The list still has three entries below.
    EXPECT_EQ(manager_.duplicate_mapping("Nobody")->name(), "One 2");

    EXPECT_TRUE(manager_.move_mapping("One 2", 0));
    EXPECT_EQ(names(), (std::vector<std::string>{"One 2", "One", "Two"}));
    // With three mappings the valid places are 0 to 2, so 3 is refused.
    EXPECT_FALSE(manager_.move_mapping("One", 3));
    EXPECT_FALSE(manager_.move_mapping("Nobody", 0));

    EXPECT_TRUE(manager_.delete_mapping("One"));
    EXPECT_FALSE(manager_.delete_mapping("One"));
    EXPECT_EQ(test::read_file(path_), "name = One 2\r\ninclude = *\r\ndirect = true\r\n\r\n"
                                      "name = Two\r\ninclude = *\r\ndirect = true\r\n\r\n");

    // Moving a mapping to its own place succeeds without writing.
    std::filesystem::remove(path_);
    // After the deletion the list is "One 2", "Two", so "Two" is already at place 1. The file was
    // removed first so that any write would bring it back.
    EXPECT_TRUE(manager_.move_mapping("Two", 1));
    EXPECT_FALSE(std::filesystem::exists(path_));

    // The file can be read back into the same mappings.
    ProxyManager again(&timers_);
    // The file is still gone here, so this load finds nothing. The explicit save on the next line
    // writes it again although nothing has changed since the last edit.
    again.load_configuration(path_);
    manager_.save_configuration();
    ASSERT_TRUE(again.load_configuration(path_));
    EXPECT_EQ(again.mappings().size(), 2u);
    EXPECT_EQ(again.mappings()[0].name(), "One 2");
}

// An editor's changes are written once, after it let go of the lock that requests choosing
// their proxies wait for.
TEST_F(ProxyManagerTest, EditsInsideAnEditAreSavedOnceItEnds) {
    use_file();
    manager_.add_mapping("Before");
    const std::string before = test::read_file(path_);
    {
        ProxyEdit edit(manager_);
        manager_.add_mapping("One");
        manager_.duplicate_mapping("One");
        {
            ProxyEdit nested(manager_);
            manager_.move_mapping("One 2", 0);
        }
        // The inner edit has ended but the outer one is still open, so the file must be unchanged:
        // only the end of the outermost edit saves.
        EXPECT_EQ(test::read_file(path_), before);
    }
    EXPECT_EQ(test::read_file(path_), "name = One 2\r\ninclude = *\r\ndirect = true\r\n\r\n"
                                      "name = Before\r\ninclude = *\r\ndirect = true\r\n\r\n"
                                      "name = One\r\ninclude = *\r\ndirect = true\r\n\r\n");
    // An edit that changes nothing writes nothing.
    std::filesystem::remove(path_);
    { ProxyEdit edit(manager_); }
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ProxyManagerTest, NoFileWithoutAPath) {
    manager_.add_mapping("Kept");
    // Without a path the save reports failure, but the edit stays in memory.
    EXPECT_FALSE(manager_.save_configuration());
    EXPECT_EQ(names(), (std::vector<std::string>{"Kept"}));
}

TEST_F(ProxyManagerTest, TheEditorFormReplacesTheMapping) {
    use_file();
    manager_.add_mapping("Office");
    manager_.add_mapping("Home");
    QueryParams fields;
    // The name field picks the mapping and new_name is what it will be called. Sending its own
    // name back keeps "Office", because a mapping does not count as a rival for its own name;
    // otherwise each Apply would turn it into "Office 2".
    fields.parse("name=Office&include_list=*.office.example%0D%0Aintranet%2Fdocs&exclude_list=&"
                 "proxy_list=http%3A%2F%2FProxy1%3A3128%0D%0Aproxy2&direct=true&new_name=Office&submit=Apply");
    ASSERT_TRUE(manager_.apply_form(fields));
    EXPECT_EQ(test::read_file(path_),
              "name = Office\r\ninclude = *.office.example\r\ninclude = intranet\r\n"
              "proxy = proxy1:3128\r\nproxy = proxy2:8080\r\ndirect = true\r\n\r\n"
              "name = Home\r\ninclude = *\r\ndirect = true\r\n\r\n");

    // An unchecked box sends nothing: the cleared mapping has direct false.
    fields.clear();
    fields.parse("name=Office&include_list=*");
    ASSERT_TRUE(manager_.apply_form(fields));
    EXPECT_FALSE(manager_.find_mapping("Office")->direct());
    // The mapping is emptied before the fields are applied, so a list that the form leaves out
    // ends up empty instead of keeping its old proxies.
    EXPECT_TRUE(manager_.find_mapping("Office")->proxies().empty());

    fields.clear();
    fields.parse("name=Nobody");
    EXPECT_FALSE(manager_.apply_form(fields));
}

TEST_F(ProxyManagerTest, RenamingThroughTheRawTextOrTheNameFieldGivesTheSameName) {
    manager_.add_mapping("Home");
    manager_.add_mapping("Office");
    manager_.add_mapping("Lab");
    QueryParams by_field;
    by_field.parse("name=Office&new_name=Home 5");
    ASSERT_TRUE(manager_.apply_form(by_field));
    // The name really given is put back into the name field, so the caller can find the mapping
    // again. "Home 5" was cut to "Home", which is taken, and became "Home 2".
    EXPECT_EQ(by_field.get("name", ""), "Home 2");

    QueryParams by_raw_text;
    // When raw_text is sent it decides everything, the name included, and new_name is ignored.
    // "Home 9" becomes "Home 3" because "Home" and "Home 2" are in use.
    by_raw_text.parse("name=Lab&raw_text=%23 comment%0D%0Aname %3D Home 9%0D%0Ainclude %3D lab.example%0D%0A"
                      "proxy %3D p%3A1%0D%0Adirect %3D on&new_name=Ignored");
    ASSERT_TRUE(manager_.apply_form(by_raw_text));
    EXPECT_EQ(by_raw_text.get("name", ""), "Home 3");
    const ProxyMapping* renamed = manager_.find_mapping("Home 3");
    ASSERT_NE(renamed, nullptr);
    EXPECT_TRUE(renamed->direct());
    EXPECT_EQ(renamed->proxy_list_text(), "p:1\r\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"Home", "Home 2", "Home 3"}));
}

TEST_F(ProxyManagerTest, ALineBreakInANewNameCannotAddARecordToTheFile) {
    use_file();
    manager_.add_mapping("Home");
    QueryParams fields;
    fields.parse("name=Home&new_name=Evil%0D%0A%0D%0Aname %3D Injected%0D%0Ainclude %3D *");
    ASSERT_TRUE(manager_.apply_form(fields));
    // Each \r and each \n turns into one blank, which is why four blanks follow "Evil". Left as
    // they were, the empty line would end the record and the rest would be read back as a second
    // mapping.
    EXPECT_EQ(test::read_file(path_), "name = Evil    name = Injected  include = *\r\ndirect = false\r\n\r\n");
}

TEST_F(ProxyManagerTest, TheEditorFieldsShowTheMapping) {
    read("name = R&D \"lab\"\r\ninclude = *.lab.example\r\nexclude = @games\r\nproxy = p:1\r\nproxy = q:2\r\n"
         "direct = true\r\n\r\n");
    const std::string html = manager_.mappings()[0].editor_html();
    EXPECT_TRUE(html.starts_with("<table border=0 cellpadding=0 cellspacing=0>\r\n<tr><td>")) << html;
    EXPECT_NE(html.find("name=\"new_name\""), std::string::npos);
    // The name holds an ampersand and quotes. A bare quote would end the value attribute early and
    // cut the name short in the form.
    EXPECT_NE(html.find(" value=\"R&amp;D &quot;lab&quot;\" size=40></td></tr>\r\n</table><br>\r\n"), std::string::npos)
        << html;
    EXPECT_NE(html.find("Hosts include:"), std::string::npos);
    EXPECT_NE(html.find("<textarea name=\"include_list\""), std::string::npos);
    // HTML drops a line break directly after the opening textarea tag, so the one written there
    // does not show up as an empty first item.
    EXPECT_NE(html.find(">\r\n*.lab.example\r\n</textarea>"), std::string::npos) << html;
    EXPECT_NE(html.find(">\r\n@games\r\n</textarea>"), std::string::npos) << html;
    EXPECT_NE(html.find("Forward to one of these proxies:"), std::string::npos);
    EXPECT_NE(html.find("cols=52>\r\np:1\r\nq:2\r\n</textarea><br><br>\r\n"), std::string::npos) << html;
    EXPECT_NE(html.find("type=\"checkbox\" value=\"true\" checked"), std::string::npos) << html;
    EXPECT_NE(html.find("Direct connect if no proxies available"), std::string::npos);
    EXPECT_TRUE(html.ends_with("<br>\r\n"));

    // The box is the only part of the form that may contain "checked", so searching the whole text
    // is enough.
    manager_.find_mapping("R&D \"lab\"")->set_direct(false);
    EXPECT_EQ(manager_.mappings()[0].editor_html().find("checked"), std::string::npos);
}

}  // namespace
}  // namespace vesk
