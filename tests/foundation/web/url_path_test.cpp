#include "foundation/web/url_path.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vesk {
namespace {

struct PathCase {
    const char* path;
    const char* resolved;
};

void PrintTo(const PathCase& c, std::ostream* out) {
    *out << '"' << c.path << '"';
}

class RemoveDotSegmentsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(RemoveDotSegmentsTest, Resolves) {
    EXPECT_EQ(remove_dot_segments(GetParam().path), GetParam().resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemoveDotSegmentsTest,
    ::testing::Values(
        // The two worked examples of RFC 3986 5.2.4.
        PathCase{"/a/b/c/./../../g", "/a/g"}, PathCase{"mid/content=5/../6", "mid/6"},
        // The paths of its normal examples (5.4.1) once merged with the base "/b/c/d;p".
        PathCase{"/b/c/./g", "/b/c/g"}, PathCase{"/b/c/g/", "/b/c/g/"}, PathCase{"/b/c/.", "/b/c/"},
        PathCase{"/b/c/./", "/b/c/"}, PathCase{"/b/c/..", "/b/"}, PathCase{"/b/c/../", "/b/"},
        PathCase{"/b/c/../g", "/b/g"}, PathCase{"/b/c/../..", "/"}, PathCase{"/b/c/../../g", "/g"},
        // Its abnormal ones (5.4.2): no way above the root, and names that merely hold dots.
        PathCase{"/b/c/../../../g", "/g"}, PathCase{"/./g", "/g"}, PathCase{"/../g", "/g"},
        PathCase{"/b/c/g.", "/b/c/g."}, PathCase{"/b/c/.g", "/b/c/.g"}, PathCase{"/b/c/..g", "/b/c/..g"},
        PathCase{"/b/c/./../g", "/b/g"}, PathCase{"/b/c/g/../h", "/b/c/h"}, PathCase{"/a/.../b", "/a/.../b"},
        // Escaped dots count as dots, in either case and mixed with plain ones.
        PathCase{"/rec/%2e/secret", "/rec/secret"}, PathCase{"/rec/x/%2E%2e/secret", "/rec/secret"},
        PathCase{"/rec/x/.%2e/secret", "/rec/secret"}, PathCase{"/rec/x/%2e./secret", "/rec/secret"},
        PathCase{"/a/%2e", "/a/"}, PathCase{"/a/%2ex/b", "/a/%2ex/b"}, PathCase{"/a/%2f../b", "/a/%2f../b"},
        PathCase{"/a/%252e/b", "/a/%252e/b"},
        // Relative paths, empty segments and the trivial ones.
        PathCase{"./a", "a"}, PathCase{"../a", "a"}, PathCase{".", ""}, PathCase{"..", ""},
        PathCase{"/a//../b", "/a/b"}, PathCase{"//..", "/"}, PathCase{"/", "/"}, PathCase{"", ""},
        PathCase{"/a;p/../b", "/b"}));

class UrlListPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(UrlListPathTest, GivesTheComparedForm) {
    EXPECT_EQ(url_list_path(GetParam().path), GetParam().resolved);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlListPathTest,
                         ::testing::Values(PathCase{"/rec/secret", "/rec/secret"}, PathCase{"/rec//secret", "/rec/secret"},
                                           PathCase{"//rec///secret//", "/rec/secret/"},
                                           PathCase{"/rec/./secret", "/rec/secret"},
                                           PathCase{"/rec/x/../secret", "/rec/secret"},
                                           // Resolved first, as the server sent the resolved path resolves it.
                                           PathCase{"/rec//../secret", "/rec/secret"},
                                           PathCase{"/rec/.//secret", "/rec/secret"}, PathCase{"", ""},
                                           PathCase{"/", "/"}));

}  // namespace
}  // namespace vesk
