<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Credits</source>
        <translation>致谢</translation>
    </message>
</context>
<context>
    <name>ActivityIndicator</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
</context>
<context>
    <name>Application Name</name>
    <message>
        <source>Tavrion Update Utility</source>
        <translation>Tavrion 更新工具</translation>
    </message>
    <message>
        <source>About Tavrion Update Utility</source>
        <translation>关于 Tavrion 更新工具</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Connect a detector to check for updates</source>
        <translation>连接探测器以检查更新</translation>
    </message>
    <message>
        <source>Multiple detectors connected.

Connect one detector only to check for updates.</source>
        <translation>已连接多个探测器。

请只连接一个探测器以检查更新。</translation>
    </message>
    <message>
        <source>Your detector is up to date.
</source>
        <translation>您的探测器已是最新版本。
</translation>
    </message>
    <message>
        <source>Current software version: %1</source>
        <translation>当前软件版本：%1</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Updates are available for your detector.</source>
        <translation>您的探测器有可用更新。</translation>
    </message>
    <message>
        <source>New software version: %1</source>
        <translation>新软件版本：%1</translation>
    </message>
    <message>
        <source>Ensure coil is connected and batteries are charged</source>
        <translation>请确保线圈已连接且电池电量充足</translation>
    </message>
    <message>
        <source>INSTALL</source>
        <translation>安装</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;img src=&apos;:/Warning-19.png&apos;&gt;&lt;/html&gt; Please use the latest Tavrion Update Utility to ensure successful installation</source>
        <translation>&lt;html&gt;&lt;img src=&apos;:/Warning-19.png&apos;&gt;&lt;/html&gt; 请使用最新版 Tavrion 更新工具，以确保安装成功</translation>
    </message>
    <message>
        <source>No previous update versions available.</source>
        <translation>没有可用的早期更新版本。</translation>
    </message>
    <message>
        <source>Restore a previous update version.</source>
        <translation>恢复早期更新版本。</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;下载并安装&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>正在下载...</translation>
    </message>
    <message>
        <source>Preparing to install...</source>
        <translation>正在准备安装...</translation>
    </message>
    <message>
        <source>Installing...

Do not disconnect or turn off your detector.</source>
        <translation>正在安装...

请勿断开或关闭探测器。</translation>
    </message>
    <message>
        <source>Installation complete.

Your detector can now be disconnected.</source>
        <translation>安装完成。

现在可以断开探测器。</translation>
    </message>
    <message>
        <source>Installation failed.</source>
        <translation>安装失败。</translation>
    </message>
    <message>
        <source>The update has not been installed.&lt;br/&gt;
Try again, or contact a &lt;a href=&quot;https://www.tavrion.example/support&quot; style=&quot;color:#E1251B;&quot;&gt;Tavrion Service Centre&lt;/a&gt; for assistance.</source>
        <translation>更新未安装。&lt;br/&gt;
请重试，或联系&lt;a href=&quot;https://www.tavrion.example/support&quot; style=&quot;color:#E1251B;&quot;&gt;Tavrion 服务中心&lt;/a&gt;寻求帮助。</translation>
    </message>
    <message>
        <source>TRY AGAIN</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>%1 identified.

Checking for updates...</source>
        <translation>已识别 %1。

正在检查更新...</translation>
    </message>
</context>
<context>
    <name>QCoreApplication</name>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;下载并安装&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt; (%L1MB)</source>
        <translation>&lt;b&gt;下载并安装&lt;/b&gt;（%L1 MB）</translation>
    </message>
</context>
<context>
    <name>QGuiApplication</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translation>LTR</translation>
    </message>
</context>
<context>
    <name>Start-up</name>
    <message>
        <source>%1 is already running. Please use its window.</source>
        <translation>%1 已在运行。请使用它的窗口。</translation>
    </message>
</context>
<context>
    <name>UserPromptDialog</name>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>fwup::MainWindow</name>
    <message>
        <source>Download progress (%1%)</source>
        <translation>下载进度（%1%）</translation>
    </message>
    <message>
        <source>Installation progress (%1%)</source>
        <translation>安装进度（%1%）</translation>
    </message>
    <message>
        <source>Current software version: %1</source>
        <translation>当前软件版本：%1</translation>
    </message>
    <message>
        <source>New software version: %1</source>
        <translation>新软件版本：%1</translation>
    </message>
    <message>
        <source>&lt;b&gt;INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;安装&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Battery Low. Please charge your detector then retry.</source>
        <translation>电池电量低。请为探测器充电后重试。</translation>
    </message>
    <message>
        <source>Battery Status Check Failed. Restart the detector then retry.</source>
        <translation>电池状态检查失败。请重启探测器后重试。</translation>
    </message>
</context>
</TS>
