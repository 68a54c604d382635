<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>DpWindow</name>
    <message>
        <source>VemoVR Lumeno DP</source>
        <translation>Vemo游戏Lumeno-DP</translation>
    </message>
    <message>
        <source>USB Connection</source>
        <translation>USB连接</translation>
    </message>
    <message>
        <source>DP Connection</source>
        <translation>DP连接</translation>
    </message>
    <message>
        <source>Open SteamVR</source>
        <translation>打开SteamVR</translation>
    </message>
    <message>
        <source>• Controller mode</source>
        <translation>• 手柄模式</translation>
    </message>
    <message>
        <source>standard</source>
        <translation>标准</translation>
    </message>
    <message>
        <source>joystick</source>
        <translation>摇杆</translation>
    </message>
    <message>
        <source>touchpad</source>
        <translation>触摸板</translation>
    </message>
    <message>
        <source>• Languages</source>
        <translation>• 语言</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英语</translation>
    </message>
    <message>
        <source>• Microphone</source>
        <translation>• 麦克风</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>版本：</translation>
    </message>
    <message>
        <source>SteamVR is not installed</source>
        <translation>未检测到 SteamVR</translation>
    </message>
    <message>
        <source>SteamVR Driver is not installed</source>
        <translation>SteamVR驱动未安装</translation>
    </message>
    <message>
        <source>Restart SteamVR</source>
        <translation>重启SteamVR</translation>
    </message>
    <message>
        <source>Restart PC</source>
        <translation>重启电脑</translation>
    </message>
    <message>
        <source>Checking update</source>
        <translation>正在检查更新</translation>
    </message>
    <message>
        <source>Update software</source>
        <translation>更新软件</translation>
    </message>
    <message>
        <source>Already latest</source>
        <translation>已是最新版本</translation>
    </message>
    <message>
        <source>Special version, go to website.</source>
        <translation>特殊版本，请到官网下载最新版本。</translation>
    </message>
    <message>
        <source>Unknown param error.</source>
        <translation>未知参数错误，请重试。</translation>
    </message>
    <message>
        <source>Network error.</source>
        <translation>网络错误。</translation>
    </message>
    <message>
        <source>Updating... %1%</source>
        <translation>正在更新...「%1%」</translation>
    </message>
    <message>
        <source>Restart now</source>
        <translation>马上重启</translation>
    </message>
    <message>
        <source>File download error</source>
        <translation>更新文件下载错误</translation>
    </message>
    <message>
        <source>Direct mode setting could not be saved</source>
        <translation>直通模式设置保存失败</translation>
    </message>
    <message>
        <source>The installer could not be started. Please open it manually.</source>
        <translation>无法启动安装程序，请手动打开。</translation>
    </message>
</context>
</TS>
