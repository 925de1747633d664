#include "screens/avatar_loader.hpp"
#include "screens/avatar_view.hpp"

#include "screen_test_support.hpp"

#include <QBuffer>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QImage>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

namespace tavro {
namespace {

using testing_support::wait_until;

QByteArray png_bytes() {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// An avatar service: a picture for any ".png" path, garbage under "/bad".
struct AvatarServer {
  QHttpServer server;
  quint16 port = 0;
  QStringList paths;
  AvatarServer() {
    server.route("/<arg>", [this](const QString&, const QHttpServerRequest& request) {
      paths.append(QString::fromLatin1(request.url().path(QUrl::FullyEncoded).toLatin1()));
      if (request.url().path().startsWith(QStringLiteral("/bad"))) {
        return QHttpServerResponse("image/png", QByteArray("not a picture"));
      }
      return QHttpServerResponse("image/png", png_bytes());
    });
    port = server.listen(QHostAddress::LocalHost, 0);
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

TEST(AvatarLoader, AddressEncodesTheEmail) {
  struct Case {
    const char* email;
    const char* address;
  };
  const Case cases[] = {
      {"user@example.com", "https://a.test/user%40example.com.png"},
      {"a+b/c?d#e@x.org", "https://a.test/a%2Bb%2Fc%3Fd%23e%40x.org.png"},
      {"", "https://a.test/.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AvatarLoader::avatar_address(QStringLiteral("https://a.test"), QString::fromUtf8(c.email))
                  .toString(QUrl::FullyEncoded),
              QString::fromUtf8(c.address));
  }
}

TEST(AvatarLoader, LoadsOnceAndKeepsThePicture) {
  AvatarServer service;
  ASSERT_NE(service.port, 0);
  AvatarLoader loader;
  AvatarView view(56);
  const QUrl address = AvatarLoader::avatar_address(service.base(), QStringLiteral("u@x.io"));
  view.show_avatar(loader, address, QStringLiteral("u@x.io"));
  EXPECT_FALSE(view.has_picture());
  ASSERT_TRUE(wait_until([&] { return view.has_picture(); }));
  EXPECT_EQ(service.paths, QStringList{QStringLiteral("/u%40x.io.png")});

  AvatarView again(56);
  again.show_avatar(loader, address, QStringLiteral("u@x.io"));
  EXPECT_TRUE(again.has_picture());
  EXPECT_EQ(service.paths.size(), 1);
}

TEST(AvatarLoader, FailuresKeepThePlaceholder) {
  AvatarServer service;
  AvatarLoader loader(std::chrono::milliseconds(2000));
  const QUrl refused(QStringLiteral("http://127.0.0.1:1/x.png"));
  const QUrl garbage(service.base() + QStringLiteral("/bad.png"));
  for (const QUrl& address : {refused, garbage, QUrl(QStringLiteral("file:///etc/hostname"))}) {
    SCOPED_TRACE(address.toString().toStdString());
    AvatarView view(56);
    const std::optional<QPixmap> picture = QCoro::waitFor(loader.load(address));
    EXPECT_FALSE(picture.has_value());
    view.show_avatar(loader, address, QStringLiteral("u@x.io"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.has_picture());
  }
}

// A loader that goes while its fetch waits on a silent server ends the fetch
// with no picture instead of leaving it waiting forever.
TEST(AvatarLoader, LoadEndsWhenTheLoaderGoes) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  auto loader = std::make_unique<AvatarLoader>(std::chrono::milliseconds(60000));
  auto load = loader->load(QUrl(QStringLiteral("http://127.0.0.1:%1/u.png").arg(silent.serverPort())));
  ASSERT_TRUE(wait_until([&] { return silent.hasPendingConnections(); }));
  loader.reset();
  ASSERT_TRUE(load.isReady());
  EXPECT_FALSE(QCoro::waitFor(std::move(load)).has_value());
}

}  // namespace
}  // namespace tavro
