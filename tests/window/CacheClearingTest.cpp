// The cache clearing a previous run left for this start.
#include "CacheClearing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Makes the parent folders first, because opening a file for writing does not create them. A
// failed ASSERT leaves only this helper, so the calling test runs on.
void Touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

class CacheClearingTest : public ::testing::Test {
protected:
    QString Marker() const { return ClearCacheMarkerPath(home); }
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // home.
    void ClearCacheAtStart() const { ::ClearCacheAtStart(home); }
    int ClearCacheFolders(int& failed) const { return ::ClearCacheFolders(home, failed); }

    // Members are initialized in the order declared, and each path below is built from the one
    // before, so this folder must stay first. Its destructor removes the whole tree after each
    // test.
    QTemporaryDir appFolder;
    const QString appDir = appFolder.path() + QLatin1Char('/');
    const QString root = appDir + QStringLiteral("cef_userdata");
    const THome home { THomeKind::Portable, appDir, appDir, appDir + QStringLiteral("shots") };
};

TEST_F(CacheClearingTest, MarkerLivesInTheProgramFolder)
{
    EXPECT_EQ(Marker(), appDir + "clear_cache.onstart");
}

TEST_F(CacheClearingTest, ClearsOnlyTheCacheFoldersAndRemovesTheMarker)
{
    const QStringList caches = { "cache/index", "cache/a/b/deep.bin", "Code Cache/js/1",
        "GPUCache/data_0", "Default/Cache/Cache_Data/f_000001", "Default/Code Cache/wasm/2",
        "Default/DawnCache/d", "Default/DawnGraphiteCache/g", "Default/DawnWebGPUCache/w",
        "DawnGraphiteCache/g", "DawnWebGPUCache/w", "component_crx_cache/c.crx", "cache/.hidden" };
    // Default holds both cache folders and these files, so deleting Default as a whole would fail
    // the test.
    const QStringList kept = { "Default/Cookies", "Local State", "Default/Preferences",
        "Default/Local Storage/leveldb/000003.log" };
    for (const QString& f : caches + kept)
        Touch(root + "/" + f);
    // A link inside a cache folder goes as a link; what it points at stays.
    QFile::link(root + "/Default/Cookies", root + "/cache/link-to-cookies");

    // Without the marker nothing happens.
    ClearCacheAtStart();
    for (const QString& f : caches)
        EXPECT_TRUE(QFileInfo::exists(root + "/" + f)) << f.toStdString();

    // Starts at -1 so that the 0 expected below can only come from ClearCacheFolders writing it.
    int failed = -1;
    Touch(Marker());
    ClearCacheAtStart();
    EXPECT_FALSE(QFileInfo::exists(Marker()));
    for (const QString& f : caches)
        EXPECT_FALSE(QFileInfo::exists(root + "/" + f)) << f.toStdString();
    // The folders themselves must go, not just the files in them.
    for (const char* dir : { "cache", "Code Cache", "GPUCache", "Default/Cache" })
        EXPECT_FALSE(QFileInfo::exists(root + "/" + dir)) << dir;
    for (const QString& f : kept)
        EXPECT_TRUE(QFileInfo::exists(root + "/" + f)) << f.toStdString();

    // Counting: files at any depth.
    Touch(root + "/ShaderCache/1");
    Touch(root + "/ShaderCache/x/y/2");
    // The marker is already gone, so this direct call does not depend on it. The folders x and y
    // are not counted: files 1 and x/y/2 give 2.
    EXPECT_EQ(ClearCacheFolders(failed), 2);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ClearCacheFolders(failed), 0);
}

} // namespace
