<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>TfmIndex</name>
    <message>
        <source>] 正在连接到服务器...</source>
        <translation>] Connecting to the server...</translation>
    </message>
    <message>
        <source>] 获取页面...</source>
        <translation>] Fetching the page...</translation>
    </message>
    <message>
        <source>] 解析页面...</source>
        <translation>] Parsing the page...</translation>
    </message>
    <message>
        <source>] 正在连接 </source>
        <translation>] Connecting to </translation>
    </message>
    <message>
        <source>] 网络连接失败，正在重试...</source>
        <translation>] Network connection failed, retrying...</translation>
    </message>
    <message>
        <source>] 重定向到 </source>
        <translation>] Redirecting to </translation>
    </message>
    <message>
        <source>] 重新连接 </source>
        <translation>] Reconnecting to </translation>
    </message>
    <message>
        <source>] 连接超时，正在重试...</source>
        <translation>] Connection timed out, retrying...</translation>
    </message>
    <message>
        <source> 已下载: </source>
        <translation> Downloaded: </translation>
    </message>
    <message>
        <source> 完成</source>
        <translation> Done</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在停止</source>
        <translation>Stopping</translation>
    </message>
    <message>
        <source>] 另外找到的图片引用: </source>
        <translation>] More picture references found: </translation>
    </message>
    <message>
        <source>] 读取的样式表: </source>
        <translation>] Stylesheets read: </translation>
    </message>
    <message>
        <source>] 换成较大版本的图片: </source>
        <translation>] Pictures replaced by a larger rendition: </translation>
    </message>
    <message>
        <source>] 图片过大，已放弃。</source>
        <translation>] Picture too large, given up.</translation>
    </message>
</context>
</TS>
