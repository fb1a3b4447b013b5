#include "drive/GoogleEndpoints.h"

#include "core/base/DriveWebLinks.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace ebbcast {
namespace {

QProcessEnvironment environmentWith(const QString& variable, const QString& value)
{
    QProcessEnvironment environment;
    environment.insert(variable, value);
    return environment;
}

TEST(GoogleEndpoints, WithoutOverridesTheAddressesAreGooglesAndThePortIsFixed)
{
    const GoogleEndpoints endpoints = GoogleEndpoints::fromEnvironment(QProcessEnvironment());
    EXPECT_EQ(endpoints.authorizationURL, QUrl(u"https://accounts.google.com/o/oauth2/v2/auth"_s));
    EXPECT_EQ(endpoints.tokenURL, QUrl(u"https://oauth2.googleapis.com/token"_s));
    EXPECT_EQ(endpoints.apiURL, QUrl(u"https://www.googleapis.com"_s));
    EXPECT_EQ(endpoints.driveWebURL, QUrl(u"https://drive.google.com"_s));
    EXPECT_EQ(endpoints.redirectPort, 53682);
}

TEST(GoogleEndpoints, AcceptsHttpsAnywhereAndHttpOnlyOnLoopbackHosts)
{
    const QString variable = u"EBBCAST_GOOGLE_API_URL"_s;
    for (const QString& accepted :
         {u"https://staging.example.org/base"_s, u"http://127.0.0.1:8080"_s, u"http://127.7.0.3:1/"_s,
          u"http://[::1]:9000/x"_s, u"http://localhost:5"_s, u"HTTP://LOCALHOST:5"_s}) {
        EXPECT_EQ(GoogleEndpoints::fromEnvironment(environmentWith(variable, accepted)).apiURL,
                  QUrl(accepted))
            << accepted.toStdString();
    }
}

TEST(GoogleEndpoints, RefusesAnOverrideThatCouldSendTokensInTheClearOrAnywhereUnexpected)
{
    const QStringList refused = {u""_s,
                                 u"www.googleapis.com"_s,
                                 u"http://www.googleapis.com"_s,
                                 u"http://10.0.0.1:8080"_s,
                                 u"http://localhost.example.org"_s,
                                 u"http://127.0.0.1.example.org"_s,
                                 u"ftp://127.0.0.1/"_s,
                                 u"file:///tmp/token"_s,
                                 u"https://user:pass@example.org"_s,
                                 u"https://example.org/#fragment"_s,
                                 u"https://exa mple.org"_s};
    for (const QString& variable : {u"EBBCAST_GOOGLE_AUTH_URL"_s, u"EBBCAST_GOOGLE_TOKEN_URL"_s,
                                    u"EBBCAST_GOOGLE_API_URL"_s, u"EBBCAST_DRIVE_WEB_URL"_s}) {
        for (const QString& value : refused) {
            try {
                GoogleEndpoints::fromEnvironment(environmentWith(variable, value));
                ADD_FAILURE() << variable.toStdString() << " accepted " << value.toStdString();
            } catch (const GoogleEndpointsError& error) {
                EXPECT_TRUE(error.description().startsWith(variable)) << error.description().toStdString();
                EXPECT_FALSE(value.contains(u"pass"_s) && error.description().contains(u"pass"_s))
                    << "the error repeats no credentials";
            }
        }
    }
}

TEST(GoogleEndpoints, TheRedirectPortIsADecimalPortNumberAndZeroTakesAnyFreePort)
{
    const QString variable = u"EBBCAST_OAUTH_REDIRECT_PORT"_s;
    EXPECT_EQ(GoogleEndpoints::fromEnvironment(environmentWith(variable, u"8085"_s)).redirectPort, 8085);
    EXPECT_EQ(GoogleEndpoints::fromEnvironment(environmentWith(variable, u"0"_s)).redirectPort, 0);
    EXPECT_EQ(GoogleEndpoints::fromEnvironment(environmentWith(variable, u"65535"_s)).redirectPort, 65535);
    for (const QString& value :
         {u""_s, u"65536"_s, u"-1"_s, u"+80"_s, u"0x50"_s, u"80a"_s, u"4294967376"_s}) {
        EXPECT_THROW(GoogleEndpoints::fromEnvironment(environmentWith(variable, value)), GoogleEndpointsError)
            << value.toStdString();
    }
}

TEST(GoogleEndpoints, OnlyTheApiOriginCountsAsTheApiOrigin)
{
    GoogleEndpoints endpoints = GoogleEndpoints::defaults();
    EXPECT_TRUE(
        endpoints.isApiOrigin(QUrl(u"https://www.googleapis.com/upload/drive/v3/files?upload_id=x"_s)));
    EXPECT_TRUE(endpoints.isApiOrigin(QUrl(u"https://WWW.googleapis.com:443/x"_s)));
    EXPECT_FALSE(endpoints.isApiOrigin(QUrl(u"http://www.googleapis.com/x"_s)));
    EXPECT_FALSE(endpoints.isApiOrigin(QUrl(u"https://www.googleapis.com:8443/x"_s)));
    EXPECT_FALSE(endpoints.isApiOrigin(QUrl(u"https://www.googleapis.com.example.org/x"_s)));
    EXPECT_FALSE(endpoints.isApiOrigin(QUrl(u"https://evil@www.googleapis.com/x"_s)));
    EXPECT_FALSE(endpoints.isApiOrigin(QUrl(u"/relative/path"_s)));

    endpoints.apiURL = QUrl(u"http://127.0.0.1:4321/api"_s);
    EXPECT_TRUE(endpoints.isApiOrigin(QUrl(u"http://127.0.0.1:4321/upload/session"_s)));
    EXPECT_FALSE(endpoints.isApiOrigin(QUrl(u"http://127.0.0.1:4322/upload/session"_s)));
    EXPECT_FALSE(endpoints.isApiOrigin(QUrl(u"http://localhost:4321/upload/session"_s)));
}

TEST(DriveWebLinks, LinksAFileAndAFolderOnTheWebHostWithTheIdAsOneSegment)
{
    const DriveWebLinks links(QUrl(u"https://drive.google.com"_s));
    EXPECT_EQ(links.fileLink(u"1AbC-_x"_s), u"https://drive.google.com/file/d/1AbC-_x/view"_s);
    EXPECT_EQ(links.folderLink(u"0Bxyz"_s), u"https://drive.google.com/drive/folders/0Bxyz"_s);
    EXPECT_EQ(links.folderLink(QString()), u"https://drive.google.com/drive/folders/"_s);
    EXPECT_EQ(links.fileLink(u"../../evil?x=1#y"_s),
              u"https://drive.google.com/file/d/..%2F..%2Fevil%3Fx%3D1%23y/view"_s);
    EXPECT_EQ(links.folderLink(u"é f"_s), u"https://drive.google.com/drive/folders/%C3%A9%20f"_s);

    const DriveWebLinks staging(QUrl(u"http://127.0.0.1:9/web/"_s));
    EXPECT_EQ(staging.fileLink(u"id"_s), u"http://127.0.0.1:9/web/file/d/id/view"_s);
}

} // namespace
} // namespace ebbcast
