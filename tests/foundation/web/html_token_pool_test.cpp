#include "foundation/web/html_token_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/web/html_tokenizer.h"

namespace vesk {
namespace {

// Everything a filter can see of a tag, so that a tag made from a kept one can be compared
// with a new one.
std::string describe(const HtmlTag& tag) {
    std::string text = std::to_string(tag.tag_kind()) + (tag.implicit_empty() ? "i " : " ") +
                       tag.name_as_read() + "/" + tag.lower_name() + "[" + tag.spacing() + "]";
    for (const auto& attribute : tag.attribute_order()) {
        text += " " + attribute->key + "|" + attribute->name + "=" + attribute->value + "|" +
                attribute->quote + "[" + attribute->spacing + "]";
    }
    return text + " -> " + tag.to_string();
}

// A tag used the way filters use one: read with attributes, changed, given a long value and
// a removed attribute.
void delete_used_tags() {
    std::vector<std::unique_ptr<HtmlTag>> tags;
    for (int i = 0; i < 4; ++i) {
        auto tag = std::make_unique<HtmlTag>("A", false);
        tag->set_attribute_full("HREF", "u", '"', " ");
        tag->set_attribute_full("title", std::string(3000, 't'), '\'', "\n");
        tag->set_attribute_full("id", kHtmlNoValue, 0, "");
        tag->remove_attribute("Title");
        tag->set_attribute_escaped("href", "x\"y");
        tags.push_back(std::move(tag));
    }
}

TEST(HtmlTokenPool, AKeptTagComesBackAsANewTagWouldBe) {
    struct Case {
        const char* name;
        bool end;
    };
    const Case cases[] = {{"p", false}, {"IMG", false}, {"br", true}, {"Script", false}, {"x", true}};
    for (const Case& c : cases) {
        delete_used_tags();
        std::unique_ptr<HtmlTag> kept = HtmlTokenPool::make_tag(c.name, c.end);
        HtmlTag fresh(c.name, c.end);
        EXPECT_EQ(describe(*kept), describe(fresh)) << c.name;
        EXPECT_FALSE(kept->has_attribute("href"));
        EXPECT_EQ(kept->attribute_view("id"), "");
        // Attributes made from kept attribute objects are as new ones.
        for (HtmlTag* tag : {kept.get(), &fresh}) {
            tag->set_attribute_full("Src", "a b", 0, " ");
            tag->set_attribute_full("alt", kHtmlNoValue, 0, "");
        }
        EXPECT_EQ(describe(*kept), describe(fresh)) << c.name;
    }
}

TEST(HtmlTokenPool, KeptTextsAndCommentsComeBackEmpty) {
    {
        auto text = HtmlTokenPool::make_text();
        text->text = "some text";
        StringStream source("<!-- left open");
        HtmlTokenizer tokenizer(source);
        std::unique_ptr<HtmlToken> unclosed;
        ASSERT_TRUE(tokenizer.next_token(unclosed));
        ASSERT_EQ(unclosed->to_string(), "<!-- left open");
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(HtmlTokenPool::make_text()->to_string(), "");
        EXPECT_EQ(HtmlTokenPool::make_comment()->to_string(), "<!---->");
    }
}

// Each token deleted before the next is read, so that every token after the first of its kind
// is made from a kept one.
TEST(HtmlTokenPool, APageReadTokenByTokenIsReadAsWithNewTokens) {
    const std::string page =
        "<HTML><a HREF=\"x\" title='t'>link</a><!--c--><img src=a.gif alt><!-- open"
        "<p class=x>text<br/><script language=js>s='</script>'</script><A b=1 b=2 b>end";
    std::string kept_tokens;
    std::string reused_tokens;
    {
        StringStream source(page);
        HtmlTokenizer tokenizer(source);
        std::vector<std::unique_ptr<HtmlToken>> tokens;
        std::unique_ptr<HtmlToken> token;
        for (int guard = 0; guard < 100 && tokenizer.next_token(token); ++guard) {
            kept_tokens += "|" + token->to_string();
            if (token->kind() == kHtmlTagToken) kept_tokens += describe(static_cast<HtmlTag&>(*token));
            tokens.push_back(std::move(token));
        }
    }
    StringStream source(page);
    HtmlTokenizer tokenizer(source);
    std::unique_ptr<HtmlToken> token;
    for (int guard = 0; guard < 100 && tokenizer.next_token(token); ++guard) {
        reused_tokens += "|" + token->to_string();
        if (token->kind() == kHtmlTagToken) reused_tokens += describe(static_cast<HtmlTag&>(*token));
        token.reset();
    }
    EXPECT_EQ(reused_tokens, kept_tokens);
}

}  // namespace
}  // namespace vesk
