# Vorn —— 安装官方 Codex 桌面版（OpenAI 的离线安装包 ChatGPT-x64.msix 和它的许可文件 ChatGPT-License.xml）
#
# 这个脚本只用 Windows 自带的 PowerShell（powershell.exe），电脑上不需要另外装任何东西。
# 安装包必须是 OpenAI 签名的原版：数字签名有效，签名的人和清单里的发布者都是 OpenAI。
# 按 OpenAI 的说明，它用 Add-AppxProvisionedPackage 给整台电脑安装，这一步需要管理员权限。
#
# 脚本分两段运行：
#   前一段检查这台电脑和安装包，然后请 Windows 以管理员身份再开一个自己（-Elevated）；
#   管理员那一段只做给整台电脑安装这一件事，说的话只写进日志。
# 不管当前账号是不是管理员，都走同一条路。
#
# 开关：
#   -VerifyOnly      只检查安装包，不安装。
#   -Result <文件>   把结果写成一行 JSON（ok、message、version、visible、already），给 Vorn 读。
#   -Log <文件>      把说的每一句话也追加到这个文件里。
#   -Quiet           结束时不等回车。直接运行这个脚本时，最后会等你按回车再关窗口。
param(
    [switch]$Elevated,
    [switch]$Quiet,
    [string]$Log = '',
    [switch]$VerifyOnly,
    [string]$Result = ''
)

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

$PackageName = 'OpenAI.Codex'
$PackageFamily = 'OpenAI.Codex_2p2nqsd0c76g0'
$Publisher = 'CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B'

$ScriptPath = $MyInvocation.MyCommand.Path
$ScriptDir = Split-Path -Parent $ScriptPath

function Say([string]$Text, [string]$Color = '') {
    if (-not $Elevated) {
        if ($Color) { Write-Host $Text -ForegroundColor $Color } else { Write-Host $Text }
    }
    if ($Log) {
        # 日志文件可能被杀毒软件占着：写不进去也不能耽误安装。
        try {
            [System.IO.File]::AppendAllText($Log, $Text + "`r`n", (New-Object System.Text.UTF8Encoding($false)))
        } catch { }
    }
}

function Finish([int]$Code) {
    if (-not $Quiet -and -not $Elevated) {
        Write-Host ''
        [void](Read-Host '按回车键关闭这个窗口')
    }
    exit $Code
}

function Report($Data) {
    if ($Result -and -not $Elevated) {
        $Json = ConvertTo-Json -InputObject $Data -Compress
        [System.IO.File]::WriteAllText($Result, $Json, (New-Object System.Text.UTF8Encoding($false)))
    }
}

function Fail([string]$Text) {
    Say ''
    Say ('没有装成：' + $Text) 'Red'
    Report @{ ok = $false; message = $Text }
    Finish 1
}

function Installed {
    $Found = @(Get-AppxPackage -Name $PackageName)
    if ($Found.Count -eq 0) { return $null }
    return ($Found | Sort-Object { [version]$_.Version } -Descending | Select-Object -First 1)
}

function Is-Admin {
    $Identity = [Security.Principal.WindowsIdentity]::GetCurrent()
    $Principal = New-Object Security.Principal.WindowsPrincipal($Identity)
    return $Principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
}

# 没有别处接住的错误都到这里：把原因交给 Vorn，而不是让它去猜。
trap {
    $Text = '安装程序出错：' + $_.Exception.Message
    try { Say $Text 'Red' } catch { }
    if ($Elevated) { exit 3 }
    try { Report @{ ok = $false; message = $Text } } catch { }
    if (-not $Quiet) {
        try {
            Write-Host ''
            [void](Read-Host '按回车键关闭这个窗口')
        } catch { }
    }
    exit 1
}

# 安装包：脚本所在文件夹里最大的那个 .msix。
$Msix = Get-ChildItem -LiteralPath $ScriptDir -Filter '*.msix' -File | Sort-Object Length -Descending | Select-Object -First 1
if (-not $Msix) { Fail '这个文件夹里没有找到安装包（ChatGPT-x64.msix）。请把压缩包完整解开以后再运行。' }
$License = Join-Path $ScriptDir 'ChatGPT-License.xml'
$HasLicense = Test-Path -LiteralPath $License -PathType Leaf

# 管理员那一段：只给整台电脑安装，只写日志。
if ($Elevated) {
    if (-not (Is-Admin)) { Fail '没有拿到管理员权限。' }
    try {
        if ($HasLicense) {
            Add-AppxProvisionedPackage -Online -PackagePath $Msix.FullName -LicensePath $License -Regions 'all' | Out-Null
        } else {
            Add-AppxProvisionedPackage -Online -PackagePath $Msix.FullName -SkipLicense -Regions 'all' | Out-Null
        }
    } catch {
        Say ('给整台电脑安装没有成功：' + $_.Exception.Message)
        exit 3
    }
    exit 0
}

Say 'Vorn —— 安装官方 Codex 桌面版'
Say '（装好以后，它在开始菜单里显示的名字是 ChatGPT）'
Say ''

if (-not [Environment]::Is64BitOperatingSystem) { Fail '这台电脑是 32 位系统，官方 Codex 不支持。' }
$Build = [Environment]::OSVersion.Version.Build
if ($Build -lt 19041) {
    Fail ('这台电脑的 Windows 版本太旧（内部版本 ' + $Build + '）。官方要求 Windows 10 的 2004 版或更新。')
}

Say '① 验证安装包…'
$Signature = Get-AuthenticodeSignature -LiteralPath $Msix.FullName
if ($Signature.Status -ne 'Valid') {
    Fail ('安装包的数字签名没有通过验证（' + $Signature.Status + '）。文件可能没有下载完整，请重新下载。')
}
if (-not $Signature.SignerCertificate -or $Signature.SignerCertificate.Subject -ne $Publisher) {
    Fail '安装包不是 OpenAI 发布的那一个（签名的人不对）。'
}

Add-Type -AssemblyName System.IO.Compression.FileSystem
$ManifestText = $null
$Zip = [System.IO.Compression.ZipFile]::OpenRead($Msix.FullName)
try {
    $Entry = $Zip.GetEntry('AppxManifest.xml')
    if ($Entry) {
        $Reader = New-Object System.IO.StreamReader($Entry.Open())
        try { $ManifestText = $Reader.ReadToEnd() } finally { $Reader.Dispose() }
    }
} finally {
    $Zip.Dispose()
}
if ($null -eq $ManifestText) { Fail '安装包里没有清单文件，不是正常的安装包。' }
$Manifest = [xml]$ManifestText
$Identity = $Manifest.Package.Identity
if (-not $Identity -or $Identity.Name -ne $PackageName -or $Identity.Publisher -ne $Publisher) {
    Fail '安装包不是官方的 Codex 桌面版（包名或发布者不对）。'
}
$NewVersion = [version]$Identity.Version
Say ('   是 OpenAI 原版，版本 ' + $NewVersion)

if ($VerifyOnly) {
    Report @{ ok = $true; version = $NewVersion.ToString() }
    exit 0
}

$Current = Installed
if ($Current -and [version]$Current.Version -ge $NewVersion) {
    Say ''
    Say ('这台电脑已经装着同样或更新的版本（' + $Current.Version + '），不用再装。') 'Green'
    Say '现在可以打开 Vorn，点“一键配置”，再点“启动 Codex”。'
    Report @{ ok = $true; version = [string]$Current.Version; visible = $true; already = $true }
    Finish 0
}

if ($Current) {
    $Location = [string]$Current.InstallLocation
    $Running = @(Get-Process -ErrorAction SilentlyContinue | Where-Object {
        ($_.Name -eq 'ChatGPT' -or $_.Name -eq 'Codex') -and $Location -and $_.Path -and
        $_.Path.StartsWith($Location, [StringComparison]::OrdinalIgnoreCase)
    })
    if ($Running.Count -gt 0) {
        Fail '旧版本的 Codex（ChatGPT）正开着。请先把它完全退出（右下角托盘里如果有它的图标，也右键退出），再运行一次。'
    }
}

Say '② 安装需要管理员权限。'
if (-not (Is-Admin)) { Say '   接下来 Windows 会弹出一个确认框，请点“是”。' 'Yellow' }
Say '   安装大约需要一两分钟，请不要关闭这个窗口…'

$ChildLog = Join-Path $env:TEMP ('vorn-codex-install-' + $PID + '.log')
try { Remove-Item -LiteralPath $ChildLog -Force -ErrorAction Stop } catch { }
$ChildCode = -1
$ChildWords = '没有拿到管理员权限。'
$PowerShellExe = Join-Path $PSHOME 'powershell.exe'
# Windows 的路径里不会有双引号，所以用双引号括起来就够了。
$ChildArgs = '-NoProfile -ExecutionPolicy Bypass -File "' + $ScriptPath + '" -Elevated -Quiet -Log "' + $ChildLog + '"'
try {
    $Child = Start-Process -FilePath $PowerShellExe -ArgumentList $ChildArgs -Verb RunAs -WindowStyle Hidden -Wait -PassThru
    $ChildCode = $Child.ExitCode
} catch { }
if (Test-Path -LiteralPath $ChildLog -PathType Leaf) {
    $Lines = @(Get-Content -LiteralPath $ChildLog -Encoding UTF8 | Where-Object { $_.Trim() -ne '' })
    $ChildWords = $Lines -join ' '
    try { Remove-Item -LiteralPath $ChildLog -Force -ErrorAction Stop } catch { }
}

if ($ChildCode -ne 0) {
    Say '   换一种装法再试一次（只给当前账号装）…'
    try {
        Add-AppxPackage -Path $Msix.FullName
    } catch {
        $UserError = $_.Exception.Message
        Say ''
        Say ('没有装成。' + $ChildWords) 'Red'
        Say ('换一种装法也没有成功：' + $UserError) 'Red'
        if ($ChildCode -eq -1) {
            Say '安装 Codex 需要管理员权限。请再运行一次，在 Windows 弹出的确认框里点“是”；这个账号没有管理员权限的话，请让这台电脑的管理员来装。' 'Yellow'
            Report @{ ok = $false; message = '安装 Codex 需要管理员权限。请再试一次，并在 Windows 弹出的确认框里点“是”；如果这个账号没有管理员权限，请让这台电脑的管理员来安装。' }
        } else {
            Report @{ ok = $false; message = ('安装没有成功。' + $ChildWords + ' ' + $UserError) }
        }
        Finish 1
    }
}

# 给当前账号登记上，省得注销重登。
$Current = Installed
if (-not $Current -or [version]$Current.Version -lt $NewVersion) {
    try { Add-AppxPackage -RegisterByFamilyName -MainPackage $PackageFamily } catch { }
    $Current = Installed
}

Say ''
if ($Current -and [version]$Current.Version -ge $NewVersion) {
    Say ('装好了，版本 ' + $Current.Version + '。') 'Green'
    Say '现在可以打开 Vorn，点“一键配置”，再点“启动 Codex”。'
    Report @{ ok = $true; version = [string]$Current.Version; visible = $true }
} elseif ($Current) {
    # 当前账号还是旧版本：不能说装好了，不然 Vorn 会一直提示有新版本。
    Say ('新版本（' + $NewVersion + '）已经装到这台电脑上了，但当前账号用的还是旧版本（' + $Current.Version + '）。') 'Yellow'
    Say '请把电脑重启一次（或者注销再登录），新版本就会生效。'
    Report @{ ok = $true; version = $NewVersion.ToString(); visible = $false }
} else {
    Say '已经装到这台电脑上了，但当前账号还看不到它。' 'Yellow'
    Say '请把电脑重启一次（或者注销再登录），然后打开 Vorn。'
    Report @{ ok = $true; version = $NewVersion.ToString(); visible = $false }
}
Finish 0
