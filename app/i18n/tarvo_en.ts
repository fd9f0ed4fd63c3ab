<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>TGrabRun</name>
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
    <message>
        <source>] 已停止，放弃正在进行的传输。</source>
        <translation>] Stopped; the transfer under way is given up.</translation>
    </message>
    <message>
        <source>] 保持的连接已被服务器关闭，请求已重新发送。</source>
        <translation>] The server had closed the kept-alive connection; the request was sent again.</translation>
    </message>
    <message>
        <source>] 保持连接，第 %1 个请求</source>
        <translation>] Kept-alive connection, request %1</translation>
    </message>
    <message>
        <source>] 运行文件夹的名字已被占用，本次使用 </source>
        <translation>] The run folder&apos;s name is taken; this run uses </translation>
    </message>
    <message>
        <source>] 无法获取页面: </source>
        <translation>] The page could not be fetched: </translation>
    </message>
    <message>
        <source>]  已停止。</source>
        <translation>]  Stopped.</translation>
    </message>
    <message>
        <source> 已停止</source>
        <translation> Stopped</translation>
    </message>
    <message>
        <source>]  失败。</source>
        <translation>]  Failed.</translation>
    </message>
    <message>
        <source> 无法获取页面: </source>
        <translation> The page could not be fetched: </translation>
    </message>
    <message>
        <source>不支持的协议 %1</source>
        <translation>unsupported scheme %1</translation>
    </message>
    <message>
        <source>地址中没有主机名</source>
        <translation>the address names no host</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>stopped</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>connection timed out</translation>
    </message>
    <message>
        <source>服务器没有应答</source>
        <translation>the server gave no answer</translation>
    </message>
    <message>
        <source>] 已跳过: </source>
        <translation>] Skipped: </translation>
    </message>
    <message>
        <source>] 已失败 %1 次，放弃这张图片。</source>
        <translation>] Failed %1 times; the picture is given up.</translation>
    </message>
    <message>
        <source> 出错: </source>
        <translation> Error: </translation>
    </message>
    <message>
        <source>] 保存路径不是绝对路径，本次运行文件夹: </source>
        <translation>] The save path is not absolute; the run folder is: </translation>
    </message>
    <message>
        <source>] 无法打开运行文件夹: </source>
        <translation>] Could not open the run folder: </translation>
    </message>
    <message>
        <source>] 只渲染 http:// 和 https:// 页面</source>
        <translation>] Only http:// and https:// pages are rendered</translation>
    </message>
    <message>
        <source>] 以 root 身份运行：浏览器的沙箱已关闭 (--no-sandbox)</source>
        <translation>] Running as root: the browser&apos;s sandbox is off (--no-sandbox)</translation>
    </message>
    <message>
        <source>正在渲染页面...</source>
        <translation>Rendering the page...</translation>
    </message>
    <message>
        <source>] 未找到浏览器，页面未渲染。请安装软件包 </source>
        <translation>] No browser found, the page was not rendered. Install the package </translation>
    </message>
    <message>
        <source>] 浏览器无法启动: </source>
        <translation>] The browser could not be started: </translation>
    </message>
    <message>
        <source>] 浏览器中的页面崩溃了，渲染已结束</source>
        <translation>] The page crashed in the browser; rendering ended</translation>
    </message>
    <message>
        <source>] 浏览器意外退出，渲染已结束</source>
        <translation>] The browser ended unexpectedly; rendering ended</translation>
    </message>
    <message>
        <source>] 浏览器发来无法解析的消息，渲染已结束</source>
        <translation>] The browser sent a message that does not parse; rendering ended</translation>
    </message>
    <message>
        <source>] 浏览器未及时应答，渲染已结束: </source>
        <translation>] The browser did not answer in time; rendering ended: </translation>
    </message>
    <message>
        <source>] 渲染页面添加的图片: </source>
        <translation>] Pictures the rendered page added: </translation>
    </message>
    <message>
        <source>] 框架未及时应答，已跳过: </source>
        <translation>] A frame did not answer in time and was skipped: </translation>
    </message>
    <message>
        <source>] 渲染页面的图片超过上限 (render_max)，未添加: </source>
        <translation>] The rendered page found more pictures than render_max allows; left out: </translation>
    </message>
    <message>
        <source>] 证书未通过检查，放弃这张图片: </source>
        <translation>] The certificate failed its check; picture given up: </translation>
    </message>
    <message>
        <source>] 回答不是图片，改取缩略图的最大版本: </source>
        <translation>] The answer is no picture; taking the largest rendition of its thumbnail: </translation>
    </message>
    <message>
        <source>] 尝试原图: </source>
        <translation>] trying the full size: </translation>
    </message>
    <message>
        <source>] 原图: </source>
        <translation>] full size: </translation>
    </message>
    <message>
        <source>] 没有原图 (%1)</source>
        <translation>] no full size (%1)</translation>
    </message>
    <message>
        <source>] 没有原图 (%1)，保留找到的图片</source>
        <translation>] no full size (%1): kept the found picture</translation>
    </message>
    <message>
        <source>] 这个网站连续 %1 张图片没有原图 (%2)，本次运行不再向它索取</source>
        <translation>] No full size for %1 pictures in a row from this site (%2): not asked for again in this run</translation>
    </message>
    <message>
        <source>附件</source>
        <translation>attachment</translation>
    </message>
    <message>
        <source>不是图片</source>
        <translation>not a picture</translation>
    </message>
    <message>
        <source>重定向回找到的地址</source>
        <translation>redirected back to the found address</translation>
    </message>
    <message>
        <source>不比找到的图片大</source>
        <translation>not larger than the found picture</translation>
    </message>
    <message>
        <source>证书未通过检查</source>
        <translation>the certificate failed its check</translation>
    </message>
    <message>
        <source>图片过大</source>
        <translation>too large</translation>
    </message>
    <message>
        <source>没有得到图片</source>
        <translation>no picture came</translation>
    </message>
    <message>
        <source>] 回答不是图片，未保存。</source>
        <translation>] The answer is no picture; not saved.</translation>
    </message>
    <message>
        <source> [%1/%2] 已完成，传输中: %3K</source>
        <translation> [%1/%2] done, under way: %3K</translation>
    </message>
</context>
<context>
    <name>TfmIndex</name>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在停止</source>
        <translation>Stopping</translation>
    </message>
</context>
</TS>
