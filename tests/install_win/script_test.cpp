// The installation script's bytes are fixed: a change shows here first.
#include "install_win/install_script.hpp"

#include "fakes/files.hpp"
#include "util/encoding.hpp"

#include <gtest/gtest.h>

namespace vorn::install_win {
namespace {

// VORN_TEST_DATA is a path supplied by the build; the golden copy sits in its install folder.
const std::filesystem::path kGolden = std::filesystem::path(VORN_TEST_DATA) / "install" / "install-codex.ps1";

// Setting VORN_UPDATE_GOLDEN in the environment rewrites the golden copy from the current bytes
// before the comparison, which then passes. Without it, any change to the script fails here.
TEST(InstallScript, BytesMatchTheGoldenCopy) {
    const std::string& bytes = install_script_bytes();
    if (std::getenv("VORN_UPDATE_GOLDEN")) testing::write_file(kGolden, bytes);
    const std::string golden = testing::read_file(kGolden);
    // An empty golden copy stops the test here and prints its path, rather than showing up as a
    // hash mismatch.
    ASSERT_FALSE(golden.empty()) << kGolden;
    // Hashes are compared first so that a mismatch prints two short strings; the byte comparison
    // below confirms equality without dumping the whole script.
    EXPECT_EQ(encoding::sha256_hex(bytes), encoding::sha256_hex(golden));
    EXPECT_TRUE(bytes == golden);
}

// Windows PowerShell reads a script without a byte order mark in the system's legacy code page,
// which would garble the Chinese texts. The bytes must therefore start with the UTF-8 mark.
TEST(InstallScript, FileFormWindowsPowerShellNeeds) {
    const std::string& bytes = install_script_bytes();
    ASSERT_TRUE(bytes.starts_with("\xEF\xBB\xBF"));
    // Every LF must follow a CR and every CR must precede an LF, so CRLF is the only line ending;
    // a failure reports the offending offset.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
        }
        if (bytes[i] == '\r') {
            ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    // The script must end with the call Finish 0 followed by CRLF, and it must contain no tab
    // characters.
    EXPECT_TRUE(bytes.ends_with("Finish 0\r\n"));
    EXPECT_EQ(bytes.find('\t'), std::string::npos);
}

// Each fragment must occur somewhere in the script; only presence is checked, not order or count.
// The fragments cover the parameter declarations, the package identity strings, the install
// commands and the messages shown to the user.
TEST(InstallScript, CarriesItsSwitchesConstantsAndTexts) {
    const std::string& s = install_script_bytes();
    const char* needed[] = {
        "[switch]$Elevated", "[switch]$Quiet", "[string]$Log = ''", "[switch]$VerifyOnly", "[string]$Result = ''",
        "'OpenAI.Codex'", "'OpenAI.Codex_2p2nqsd0c76g0'", "'CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B'",
        "$ErrorActionPreference = 'Stop'", "$ProgressPreference = 'SilentlyContinue'",
        "Add-AppxProvisionedPackage -Online -PackagePath $Msix.FullName -LicensePath $License -Regions 'all'",
        "-SkipLicense", "-Verb RunAs", "-WindowStyle Hidden", "Add-AppxPackage -Path $Msix.FullName",
        "Add-AppxPackage -RegisterByFamilyName -MainPackage $PackageFamily", "('vorn-codex-install-' + $PID + '.log')",
        "按回车键关闭这个窗口", "没有装成：", "安装程序出错：",
        "这个文件夹里没有找到安装包（ChatGPT-x64.msix）。请把压缩包完整解开以后再运行。", "没有拿到管理员权限。",
        "给整台电脑安装没有成功：", "Vorn —— 安装官方 Codex 桌面版", "（装好以后，它在开始菜单里显示的名字是 ChatGPT）",
        "这台电脑是 32 位系统，官方 Codex 不支持。", "这台电脑的 Windows 版本太旧（内部版本 ",
        "）。官方要求 Windows 10 的 2004 版或更新。", "① 验证安装包…", "安装包的数字签名没有通过验证（",
        "）。文件可能没有下载完整，请重新下载。", "安装包不是 OpenAI 发布的那一个（签名的人不对）。",
        "安装包里没有清单文件，不是正常的安装包。", "安装包不是官方的 Codex 桌面版（包名或发布者不对）。",
        "   是 OpenAI 原版，版本 ", "这台电脑已经装着同样或更新的版本（", "），不用再装。",
        "现在可以打开 Vorn，点“一键配置”，再点“启动 Codex”。",
        "旧版本的 Codex（ChatGPT）正开着。请先把它完全退出（右下角托盘里如果有它的图标，也右键退出），再运行一次。",
        "② 安装需要管理员权限。", "   接下来 Windows 会弹出一个确认框，请点“是”。", "   安装大约需要一两分钟，请不要关闭这个窗口…",
        "   换一种装法再试一次（只给当前账号装）…", "没有装成。", "换一种装法也没有成功：",
        "安装 Codex 需要管理员权限。请再运行一次，在 Windows 弹出的确认框里点“是”；这个账号没有管理员权限的话，请让这台电脑的管理员来装。",
        "安装 Codex 需要管理员权限。请再试一次，并在 Windows 弹出的确认框里点“是”；如果这个账号没有管理员权限，请让这台电脑的管理员来安装。",
        "安装没有成功。", "装好了，版本 ", "新版本（", "）已经装到这台电脑上了，但当前账号用的还是旧版本（",
        "请把电脑重启一次（或者注销再登录），新版本就会生效。", "已经装到这台电脑上了，但当前账号还看不到它。",
        "请把电脑重启一次（或者注销再登录），然后打开 Vorn。",
    };
    for (const char* text : needed) EXPECT_NE(s.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn::install_win
