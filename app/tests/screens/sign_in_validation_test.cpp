#include "screens/sign_in_validation.hpp"
#include "screens/token_script.hpp"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(SignInValidation, EmailPattern) {
  struct Case {
    const char* email;
    bool valid;
  };
  const Case cases[] = {
      {"user@example.com", true},
      {"a.b+c@sub.example.org", true},
      {"a@b.c", true},
      {"", false},
      {"user", false},
      {"user@example", false},
      {"@example.com", false},
      {"user@.com", false},
      {"user@a.b.c", true},
      {"us er@example.com", false},
      {"user@exa@mple.com", false},
      {"user@example.com\n", false},
      {"user@example.com\u3000", false},
  };
  for (const auto& c : cases) {
    const auto error = email_error(QString::fromUtf8(c.email));
    EXPECT_EQ(!error.has_value(), c.valid) << c.email;
    if (error) {
      EXPECT_EQ(*error, QStringLiteral("Invalid email!"));
    }
  }
}

TEST(SignInValidation, PasswordRules) {
  struct Case {
    const char* password;
    bool form_ok;
    bool registration_ok;
  };
  const Case cases[] = {
      {"", false, false},      {"ab", false, false},        {"abc", true, false},
      {"abcdefg", true, false}, {"abcdefgh", true, true},    {"密码密码密码密码", true, true},
  };
  for (const auto& c : cases) {
    const QString password = QString::fromUtf8(c.password);
    EXPECT_EQ(!password_error(password).has_value(), c.form_ok) << c.password;
    EXPECT_EQ(!registration_password_error(password).has_value(), c.registration_ok) << c.password;
  }
  EXPECT_EQ(password_error(QStringLiteral("ab")), QStringLiteral("Password is too short!"));
  EXPECT_EQ(registration_password_error(QStringLiteral("abc")),
            QString::fromUtf8("密码长度不能小于8位"));
  EXPECT_EQ(confirmation_error(QStringLiteral("secret1"), QStringLiteral("secret2")),
            QStringLiteral("Password do not match!"));
  EXPECT_FALSE(confirmation_error(QStringLiteral("secret1"), QStringLiteral("secret1")));
}

TEST(TokenScript, LiteralsAndOrigins) {
  struct Literal {
    const char* text;
    const char* literal;
  };
  const Literal literals[] = {
      {"abc", R"("abc")"},
      {"it's \"x\"", R"("it's \"x\"")"},
      {"a\\b", R"("a\\b")"},
      {"line\nbreak\r", R"("line\nbreak\r")"},
      {"</script><!--", R"("\u003c/script\u003e\u003c!--")"},
      {"\u2028", R"("\u2028")"},
  };
  for (const auto& l : literals) {
    EXPECT_EQ(javascript_string_literal(QString::fromUtf8(l.text)), QString::fromUtf8(l.literal));
  }

  struct Origin {
    const char* address;
    const char* origin;
  };
  const Origin origins[] = {
      {"https://Panel.Example/#/order", "https://panel.example"},
      {"https://panel.example:443/x", "https://panel.example"},
      {"http://127.0.0.1:8080/#/plan/7", "http://127.0.0.1:8080"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"file:///tmp/x", ""},
  };
  for (const auto& o : origins) {
    EXPECT_EQ(web_origin(QUrl(QString::fromUtf8(o.address))), QString::fromUtf8(o.origin));
  }

  const QString script = token_script(QStringLiteral("t'\"k"), QStringLiteral("https://p.example"));
  EXPECT_TRUE(script.contains(QStringLiteral(R"(window.location.origin === "https://p.example")")));
  EXPECT_TRUE(script.contains(QStringLiteral(R"(setItem('authorization', "t'\"k"))")));
}

}  // namespace
}  // namespace tavro
