// The GUI tests' main: a QApplication on the offscreen platform (unless one is named) with a
// private runtime directory, then every test.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string runtimeDir;
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-gui-XXXXXX").string();
        if (mkdtemp(tmpl.data())) { // mkdtemp makes it 0700
            runtimeDir = tmpl;
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        }
    }
    // Qt's own settings (the file dialog keeps its folder and history there) in a folder of
    // this process: test processes running side by side share none of them, and the user's
    // are left alone.
    std::string configDir;
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-gui-config-XXXXXX").string();
        if (mkdtemp(tmpl.data())) {
            configDir = tmpl;
            setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Skarlin");
    std::filesystem::create_directories(QUORVEL_SCREENSHOT_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    for (const std::string& dir : {runtimeDir, configDir}) {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    return rc;
}
