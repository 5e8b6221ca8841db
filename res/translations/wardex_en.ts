<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CCameraDS</name>
    <message>
        <source>演示摄像头</source>
        <translation>Demo camera</translation>
    </message>
</context>
<context>
    <name>CCameraSizeDlg</name>
    <message>
        <source>设置摄像头属性</source>
        <translation>Camera properties</translation>
    </message>
    <message>
        <source>%1 的采集尺寸（宽x高）：</source>
        <translation>Capture size of %1 (width x height):</translation>
    </message>
    <message>
        <source>列出的是摄像头自己报告的尺寸。</source>
        <translation>The sizes listed are the ones the camera reports.</translation>
    </message>
    <message>
        <source>网络摄像头按它自己的设置发送画面，录像的实际尺寸以摄像头送来的画面为准。</source>
        <translation>A network camera sends pictures as it is set up itself; recordings have the size of the pictures it sends.</translation>
    </message>
    <message>
        <source>请输入宽和高，例如 640x480。</source>
        <translation>Enter width and height, e.g. 640x480.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请按“宽x高”的格式输入尺寸，例如 1280x720；宽和高都在 %1 到 %2 之间。</source>
        <translation>Enter the size as &quot;width x height&quot;, e.g. 1280x720; width and height between %1 and %2.</translation>
    </message>
</context>
<context>
    <name>CDayTimeline</name>
    <message>
        <source>人脸</source>
        <translation>Face</translation>
    </message>
    <message>
        <source>移动</source>
        <translation>Motion</translation>
    </message>
    <message>
        <source>人形</source>
        <translation>Person</translation>
    </message>
    <message>
        <source>事件标记：橙色竖线为移动，绿色三角为人形，紫色菱形为人脸</source>
        <translation>Event marks: an orange tick is motion, a green triangle a person, a purple diamond a face</translation>
    </message>
</context>
<context>
    <name>CDetectionGroup</name>
    <message>
        <source>启用移动侦测</source>
        <translation>Detect motion</translation>
    </message>
    <message>
        <source>灵敏度：</source>
        <translation>Sensitivity:</translation>
    </message>
    <message>
        <source>低</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>中</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>高</source>
        <translation>High</translation>
    </message>
    <message>
        <source>仅在有移动时录像</source>
        <translation>Record only when there is motion</translation>
    </message>
    <message>
        <source>只保存每次移动前约5秒到移动结束后约10秒的录像；需要启用移动侦测</source>
        <translation>Keeps only from about 5 s before each movement to about 10 s after it ends; needs motion detection</translation>
    </message>
    <message>
        <source>（需启用移动侦测）</source>
        <translation>(needs motion detection)</translation>
    </message>
</context>
<context>
    <name>CIgnoreZonesDlg</name>
    <message>
        <source>忽略区域</source>
        <translation>Ignore zones</translation>
    </message>
    <message>
        <source>在画面上拖动鼠标画出矩形，这些区域里的移动不会被当作事件。右键单击一个区域可以删除它。</source>
        <translation>Drag the mouse over the picture to draw rectangles; motion inside them is not taken as an event. Right-click a zone to remove it.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>全部清除</source>
        <translation>Clear all</translation>
    </message>
</context>
<context>
    <name>CInstanceGuard</name>
    <message>
        <source>Wardex 已在运行：本次启动不录像，已让正在运行的 Wardex 显示主窗口。</source>
        <translation>Wardex is already running: this start does not record; the running Wardex was asked to show its main window.</translation>
    </message>
    <message>
        <source>Wardex 已在运行，但没有回应：本次启动不录像。</source>
        <translation>Wardex is already running but does not answer: this start does not record.</translation>
    </message>
    <message>
        <source>无法接收以后启动的请求</source>
        <translation>Cannot receive the requests of later starts</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>正在运行的 Wardex 正在退出：等它结束后再启动。</source>
        <translation>The running Wardex is closing: this start waits for it to end, then starts.</translation>
    </message>
    <message>
        <source>无法确定 Wardex 是否已在运行：本次启动不录像</source>
        <translation>Cannot tell whether Wardex is already running: this start does not record</translation>
    </message>
    <message>
        <source>无法使用用户的运行文件夹，以后的启动无法让本程序显示主窗口</source>
        <translation>The user&apos;s runtime folder cannot be used; later starts cannot bring this window back</translation>
    </message>
</context>
<context>
    <name>CNetCameraEditDlg</name>
    <message>
        <source>添加网络摄像头</source>
        <translation>Add network camera</translation>
    </message>
    <message>
        <source>编辑网络摄像头</source>
        <translation>Edit network camera</translation>
    </message>
    <message>
        <source>支持 rtsp://、rtsps://、http://、https:// 开头的地址（MJPEG 或 FFmpeg 能读的视频流），例如：
rtsp://用户名:密码@192.168.1.64:554/Streaming/Channels/101
http://192.168.1.20:8080/video
用户名或密码中的 @ : / 等字符请写成 %40 %3A %2F。</source>
        <translation>Addresses starting with rtsp://, rtsps://, http:// or https:// (MJPEG or a stream FFmpeg can read), for example:
rtsp://user:password@192.168.1.64:554/Streaming/Channels/101
http://192.168.1.20:8080/video
Write @ : / and the like in a user name or password as %40 %3A %2F.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>名称：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>地址：</source>
        <translation>Address:</translation>
    </message>
    <message>
        <source>请输入网络摄像头的名称。</source>
        <translation>Please enter a name for the network camera.</translation>
    </message>
    <message>
        <source>可选：摄像头的子码流，用于预览和侦测</source>
        <translation>Optional: the camera&apos;s sub stream, for the preview and detection</translation>
    </message>
    <message>
        <source>原始码流</source>
        <translation>Original stream</translation>
    </message>
    <message>
        <source>转码加时间标签</source>
        <translation>Re-encode with time label</translation>
    </message>
    <message>
        <source>原始码流：几乎不占用 CPU，保存摄像头自己的画质，画面中没有时间标签；设置了子码流时，预览和侦测用子码流，录像仍保存主码流。
转码加时间标签：每个摄像头要占用一部分 CPU 核心，画面中有时间标签。</source>
        <translation>Original stream: almost no CPU, the camera&apos;s own picture quality, no time label in the pictures; with a sub stream set, the preview and detection use it while the recording keeps the main stream.
Re-encode with time label: takes a share of a CPU core per camera, with the time label in the pictures.</translation>
    </message>
    <message>
        <source>子码流地址：</source>
        <translation>Sub stream address:</translation>
    </message>
    <message>
        <source>录像方式：</source>
        <translation>Recording:</translation>
    </message>
    <message>
        <source>无密码</source>
        <translation>No password</translation>
    </message>
    <message>
        <source>显示密码</source>
        <translation>Show passwords</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>子码流密码：</source>
        <translation>Sub stream password:</translation>
    </message>
</context>
<context>
    <name>CNetCameraGroup</name>
    <message>
        <source>网络摄像头</source>
        <translation>Network cameras</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>测试</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>请先在列表中选择要%1的网络摄像头。</source>
        <translation>Please select a network camera in the list first (%1).</translation>
    </message>
    <message>
        <source>确定要删除网络摄像头“%1”吗？</source>
        <translation>Delete the network camera &quot;%1&quot;?</translation>
    </message>
    <message>
        <source>正在测试“%1”，请稍候（最多约 %2 秒）……</source>
        <translation>Testing &quot;%1&quot;, please wait (up to about %2 seconds)...</translation>
    </message>
    <message>
        <source>“%1”：%2</source>
        <translation>&quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>录像方式：%1</source>
        <translation>Recording: %1</translation>
    </message>
    <message>
        <source>原始码流</source>
        <translation>Original stream</translation>
    </message>
    <message>
        <source>转码加时间标签</source>
        <translation>Re-encode with time label</translation>
    </message>
    <message>
        <source>子码流：%1</source>
        <translation>Sub stream: %1</translation>
    </message>
</context>
<context>
    <name>COptionsDlg</name>
    <message>
        <source>选项设置</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>监控预览窗布局</source>
        <translation>Preview layout</translation>
    </message>
    <message>
        <source>检测到您有%d个视频设备，请设置行列数：</source>
        <translation>%d video devices found; set the rows and columns:</translation>
    </message>
    <message>
        <source>行：</source>
        <translation>Rows:</translation>
    </message>
    <message>
        <source>列：</source>
        <translation>Columns:</translation>
    </message>
    <message>
        <source>录像设置</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>录像保存目录：</source>
        <translation>Record folder:</translation>
    </message>
    <message>
        <source>只有一个摄像头时使用默认的1*1布局即可!</source>
        <translation>With one camera the default 1*1 layout is enough!</translation>
    </message>
    <message>
        <source>启动设置</source>
        <translation>Start-up</translation>
    </message>
    <message>
        <source>开机自动运行软件</source>
        <translation>Run at logon</translation>
    </message>
    <message>
        <source>录像的时候显示时间标签</source>
        <translation>Show the time label when recording</translation>
    </message>
    <message>
        <source>录像帧率FPS：</source>
        <translation>Recording frame rate (FPS):</translation>
    </message>
    <message>
        <source>软件启动后自动开始监控录像</source>
        <translation>Start recording when the program starts</translation>
    </message>
    <message>
        <source>运行时隐藏窗口</source>
        <translation>Hide the window while running</translation>
    </message>
    <message>
        <source>显示视频设备选择框</source>
        <translation>Show the video device selection</translation>
    </message>
    <message>
        <source>分段录像，单个录像文件时长：</source>
        <translation>Segmented recording, length of one file:</translation>
    </message>
    <message>
        <source>监控设置</source>
        <translation>Monitoring</translation>
    </message>
    <message>
        <source>启用人脸识别</source>
        <translation>Enable face detection</translation>
    </message>
    <message>
        <source>检测到您有%1个视频设备，请设置行列数：</source>
        <translation>%1 video devices found; set the rows and columns:</translation>
    </message>
    <message>
        <source>不分段</source>
        <translation>No segments</translation>
    </message>
    <message>
        <source>%1 小时</source>
        <translation>%1 h</translation>
    </message>
    <message>
        <source>选项配置将在下次开始录像时生效!</source>
        <translation>The options take effect the next time recording starts!</translation>
    </message>
    <message>
        <source>请输入 %1 到 %2 之间的整数。</source>
        <translation>Enter a whole number from %1 to %2.</translation>
    </message>
    <message>
        <source>录像文件夹必须是以 / 开头的完整路径。</source>
        <translation>The recording folder must be a full path starting with /.</translation>
    </message>
    <message>
        <source>（每秒录下的画面数：越大动作越连贯，文件也越大；建议值：5~30）</source>
        <translation>(pictures recorded per second: more gives smoother motion and larger files; suggested: 5 to 30)</translation>
    </message>
    <message>
        <source>检测到您有%1个视频设备（其中%2个网络摄像头），请设置行列数：</source>
        <translation>%1 video devices found (%2 of them network cameras). Set the rows and columns:</translation>
    </message>
    <message>
        <source>请输入一个整数。</source>
        <translation>Enter an integer.</translation>
    </message>
    <message>
        <source>按确定后，开机自动启动项将写入：%1
它对这台电脑的所有用户有效。</source>
        <translation>After OK, the start-at-logon entry is written to: %1
It applies to every user of this computer.</translation>
    </message>
    <message>
        <source>按确定后，开机自动启动项将写入：%1</source>
        <translation>After OK, the start-at-logon entry is written to: %1</translation>
    </message>
    <message>
        <source>启动时检查更新</source>
        <translation>Check for updates at start</translation>
    </message>
    <message>
        <source>录像</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>存储</source>
        <translation>Storage</translation>
    </message>
    <message>
        <source>监控</source>
        <translation>Monitoring</translation>
    </message>
    <message>
        <source>网络摄像头</source>
        <translation>Network cameras</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start-up</translation>
    </message>
</context>
<context>
    <name>CPathDialog</name>
    <message>
        <source>请选择你要保存录像的目录</source>
        <translation>Choose the folder to save the recordings in</translation>
    </message>
    <message>
        <source>新建文件夹</source>
        <translation>New folder</translation>
    </message>
    <message>
        <source>文件夹名称：</source>
        <translation>Folder name:</translation>
    </message>
    <message>
        <source>文件夹名称不能使用：%1</source>
        <translation>A folder cannot have this name: %1</translation>
    </message>
    <message>
        <source>无法在“%1”里新建文件夹“%2”（已存在或没有写入权限）</source>
        <translation>Cannot make the folder “%2” in “%1” (it exists already, or the folder cannot be written)</translation>
    </message>
</context>
<context>
    <name>CPlayerDlg</name>
    <message>
        <source>无法播放：这不是可以播放的录像文件。</source>
        <translation>Cannot play: this is not a recording that can be played.</translation>
    </message>
    <message>
        <source>这个录像文件里还没有画面。</source>
        <translation>This recording has no pictures yet.</translation>
    </message>
    <message>
        <source>无法解码这个录像文件。</source>
        <translation>Cannot decode this recording.</translation>
    </message>
    <message>
        <source>无法启动解码线程，请关闭一些程序后再试。</source>
        <translation>Cannot start the decoding thread; close some programs and try again.</translation>
    </message>
    <message>
        <source>（仅照片）</source>
        <translation> (photos only)</translation>
    </message>
    <message>
        <source>录像文件夹里还没有录像：</source>
        <translation>No recordings in the record folder yet: </translation>
    </message>
    <message>
        <source>无法读取</source>
        <translation>unreadable</translation>
    </message>
    <message>
        <source>正在录像</source>
        <translation>recording</translation>
    </message>
    <message>
        <source>未正常结束</source>
        <translation>unfinished</translation>
    </message>
    <message>
        <source>无法打开这张照片：</source>
        <translation>Cannot open this photo: </translation>
    </message>
    <message>
        <source>照片：</source>
        <translation>Photo: </translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>这一天没有录像</source>
        <translation>No recordings on this day</translation>
    </message>
    <message>
        <source>请在左侧选择录像文件</source>
        <translation>Choose a recording on the left</translation>
    </message>
    <message>
        <source>正在等待录像写入第一批画面……</source>
        <translation>Waiting for the recording to write its first pictures...</translation>
    </message>
    <message>
        <source>正在打开……</source>
        <translation>Opening...</translation>
    </message>
    <message>
        <source>正在定位……（这个录像没有索引，要从头读起）</source>
        <translation>Seeking... (this recording has no index and is read from the start)</translation>
    </message>
    <message>
        <source>已播放到录像正在写入的位置，等待新的画面……</source>
        <translation>Reached the point the recording is being written at; waiting for new pictures...</translation>
    </message>
    <message>
        <source>已播放到录像末尾</source>
        <translation>Reached the end of the recording</translation>
    </message>
    <message>
        <source>请输入要跳转到的时间，如 14:32 或 14:32:10</source>
        <translation>Enter the time to go to, e.g. 14:32 or 14:32:10</translation>
    </message>
    <message>
        <source>没有这一天的录像：</source>
        <translation>No recordings of this day: </translation>
    </message>
    <message>
        <source>没有这个时间的录像：</source>
        <translation>No recording at this time: </translation>
    </message>
    <message>
        <source>无法打开文件夹：</source>
        <translation>Cannot open the folder: </translation>
    </message>
    <message>
        <source>请先在列表中选择要删除的录像</source>
        <translation>Select the recording to delete in the list first</translation>
    </message>
    <message>
        <source>这个录像正在录制中，不能删除：
</source>
        <translation>This recording is being recorded and cannot be deleted:
</translation>
    </message>
    <message>
        <source>确定要删除这个录像吗？删除后无法恢复。
</source>
        <translation>Delete this recording? It cannot be restored.
</translation>
    </message>
    <message>
        <source>已删除录像：</source>
        <translation>Deleted recording: </translation>
    </message>
    <message>
        <source>录像回放</source>
        <translation>Playback</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>录像文件</source>
        <translation>Recordings</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>摄像头</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>备注</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>当天的照片</source>
        <translation>Photos of the day</translation>
    </message>
    <message>
        <source>上一帧</source>
        <translation>Previous frame</translation>
    </message>
    <message>
        <source>下一帧</source>
        <translation>Next frame</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>如 14:32</source>
        <translation>e.g. 14:32</translation>
    </message>
    <message>
        <source>跳转</source>
        <translation>Go</translation>
    </message>
    <message>
        <source>打开所在文件夹</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>删除录像</source>
        <translation>Delete recording</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>跳转到时间</source>
        <translation>Go to time</translation>
    </message>
    <message>
        <source>删除照片</source>
        <translation>Delete photo</translation>
    </message>
    <message>
        <source>请先在列表中选择要删除的照片</source>
        <translation>First select the photo to delete in the list</translation>
    </message>
    <message>
        <source>确定要删除这张照片吗？删除后无法恢复。
</source>
        <translation>Delete this photo? It cannot be brought back.
</translation>
    </message>
    <message>
        <source>已删除照片：</source>
        <translation>Photo deleted: </translation>
    </message>
    <message>
        <source>这个事件的录像已不在：</source>
        <translation>The recording of this event is gone: </translation>
    </message>
    <message>
        <source>当天的事件</source>
        <translation>Events of the day</translation>
    </message>
    <message>
        <source>这个时间以后这一天没有这个摄像头的录像：</source>
        <translation>This camera recorded nothing more that day from this time on: </translation>
    </message>
    <message>
        <source>这个时间没有录像，已跳到下一段录像的开始：</source>
        <translation>Nothing was recorded at this time; went to the start of the next recording: </translation>
    </message>
    <message>
        <source>另一个 Wardex 正在使用这个录像文件夹，不能删除其中的文件：</source>
        <translation>Another Wardex is using this recording folder; its files cannot be deleted:</translation>
    </message>
    <message>
        <source>这个文件不是 Wardex 录制的，不删除：</source>
        <translation>This file was not recorded by Wardex and is not deleted:</translation>
    </message>
    <message>
        <source>这个文件正被其他程序打开，不能删除：</source>
        <translation>This file is open in another program and cannot be deleted:</translation>
    </message>
    <message>
        <source>无法删除文件：</source>
        <translation>Cannot delete the file:</translation>
    </message>
</context>
<context>
    <name>CPlayerEvents</name>
    <message>
        <source>全部事件</source>
        <translation>All events</translation>
    </message>
    <message>
        <source>全部摄像头</source>
        <translation>All cameras</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>摄像头</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Kind</translation>
    </message>
</context>
<context>
    <name>CPreviewCell</name>
    <message>
        <source>无视频信号</source>
        <translation>No video signal</translation>
    </message>
</context>
<context>
    <name>CSelectDevDlg</name>
    <message>
        <source>未命名摄像头</source>
        <translation>Unnamed camera</translation>
    </message>
    <message>
        <source>请选择视频设备</source>
        <translation>Select video devices</translation>
    </message>
    <message>
        <source>摄像头列表</source>
        <translation>Cameras</translation>
    </message>
    <message>
        <source>设置摄像头属性</source>
        <translation>Properties</translation>
    </message>
    <message>
        <source>摄像头属性</source>
        <translation>Capture size</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>点击设置属性</source>
        <translation>Click to set properties</translation>
    </message>
    <message>
        <source>无需设置</source>
        <translation>Nothing to set</translation>
    </message>
    <message>
        <source>由摄像头决定</source>
        <translation>Set in the camera</translation>
    </message>
    <message>
        <source>没有勾选任何摄像头：请至少勾选一个，或按取消。</source>
        <translation>No camera is ticked: tick at least one, or press Cancel.</translation>
    </message>
</context>
<context>
    <name>CStorageGroup</name>
    <message>
        <source>存储</source>
        <translation>Storage</translation>
    </message>
    <message>
        <source>录像最多保留天数：</source>
        <translation>Keep recordings for at most:</translation>
    </message>
    <message>
        <source>不限</source>
        <translation>No limit</translation>
    </message>
    <message>
        <source> 天</source>
        <translation> days</translation>
    </message>
    <message>
        <source>录像最多占用：</source>
        <translation>Use at most:</translation>
    </message>
    <message>
        <source>超出时自动删除本软件最早的录像（正在录制和刚写完的不删）。磁盘剩余空间低于 0.3 GB 时，也会删除最早的录像，直到空间足够。每分钟和启动时检查一次。</source>
        <translation>Over a limit, this program&apos;s oldest recordings are deleted (never one being recorded or just written). When less than 0.3 GB is free on the disk, the oldest recordings are deleted too, until there is room. Checked at start and once a minute.</translation>
    </message>
</context>
<context>
    <name>CWardexDlg</name>
    <message>
        <source>正在检查是否有最新版本……</source>
        <translation>Checking for a newer version...</translation>
    </message>
    <message>
        <source>视频保存文件夹：</source>
        <translation>Video folder: </translation>
    </message>
    <message>
        <source>录像文件夹不可用（%1：%2），本次录像保存到：%3</source>
        <translation>Record folder unavailable (%1: %2); this run records to: %3</translation>
    </message>
    <message>
        <source>；无法启动删除线程，文件未删除：</source>
        <translation>; cannot start the deleting thread, file not deleted: </translation>
    </message>
    <message>
        <source>（桌面没有通知区域，窗口已最小化而不是隐藏）</source>
        <translation> (the desktop has no notification area; the window was minimised instead of hidden)</translation>
    </message>
    <message>
        <source>（设置文件有损坏，能读出的设置已保留，原文件已备份为：%1）</source>
        <translation> (the settings file was damaged; the readable settings were kept, the original was saved as: %1)</translation>
    </message>
    <message>
        <source>取消窗口置顶</source>
        <translation>Not always on top</translation>
    </message>
    <message>
        <source>窗口置顶</source>
        <translation>Always on top</translation>
    </message>
    <message>
        <source>无法打开录像文件夹：</source>
        <translation>Cannot open the record folder: </translation>
    </message>
    <message>
        <source>开始监控录像</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>停止监控录像</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>拍取照片</source>
        <translation>Take photo</translation>
    </message>
    <message>
        <source>打开录像文件夹</source>
        <translation>Open record folder</translation>
    </message>
    <message>
        <source>录像回放</source>
        <translation>Playback</translation>
    </message>
    <message>
        <source>最小化到托盘</source>
        <translation>Minimise to tray</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>选项               </source>
        <translation>Options</translation>
    </message>
    <message>
        <source>本地帮助</source>
        <translation>Local help</translation>
    </message>
    <message>
        <source>查看帮助文件</source>
        <translation>Online help</translation>
    </message>
    <message>
        <source>访问官方博客</source>
        <translation>Visit the blog</translation>
    </message>
    <message>
        <source>反馈留言</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>开始录像</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止录像</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>选项设置</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>更新软件</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>查看帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>录像中：%1 路</source>
        <translation>Recording: %1</translation>
    </message>
    <message>
        <source>未录像</source>
        <translation>Not recording</translation>
    </message>
    <message>
        <source>录像中</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>录像已开始：%1 路摄像头</source>
        <translation>Recording started: %1 camera(s)</translation>
    </message>
    <message>
        <source>录像中：%1 路摄像头</source>
        <translation>Recording: %1 camera(s)</translation>
    </message>
    <message>
        <source>摄像头 #%1 无视频信号</source>
        <translation>Camera #%1: no video signal</translation>
    </message>
    <message>
        <source>摄像头 #%1（%2）无视频信号</source>
        <translation>Camera #%1 (%2): no video signal</translation>
    </message>
    <message>
        <source>剩余空间未知</source>
        <translation>Free space unknown</translation>
    </message>
    <message>
        <source>剩余 %1 GB</source>
        <translation>%1 GB free</translation>
    </message>
    <message>
        <source>显示主窗口</source>
        <translation>Show main window</translation>
    </message>
    <message>
        <source>操作(&amp;O)</source>
        <translation>&amp;Operate</translation>
    </message>
    <message>
        <source>设置(&amp;S)</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>录像中断：%1</source>
        <translation>Recording interrupted: %1</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>正在录像。关闭窗口会停止所有录像。</source>
        <translation>Recording is on. Closing the window stops every recording.</translation>
    </message>
    <message>
        <source>退出并停止录像</source>
        <translation>Exit and stop recording</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>不再询问</source>
        <translation>Do not ask again</translation>
    </message>
    <message>
        <source>摄像头 #%1</source>
        <translation>Camera #%1</translation>
    </message>
    <message>
        <source>摄像头 #%1（%2）</source>
        <translation>Camera #%1 (%2)</translation>
    </message>
    <message>
        <source>发现人脸</source>
        <translation>face seen</translation>
    </message>
    <message>
        <source>发现移动</source>
        <translation>motion seen</translation>
    </message>
    <message>
        <source>最近事件：%1 %2 %3</source>
        <translation>Last event: %1 %2 %3</translation>
    </message>
    <message>
        <source>设置忽略区域…</source>
        <translation>Set ignore zones…</translation>
    </message>
    <message>
        <source>正在打开摄像头</source>
        <translation>opening the camera</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>未录像的摄像头：</source>
        <translation>Cameras not recording:</translation>
    </message>
    <message>
        <source>返回全部画面</source>
        <translation>Show all cameras</translation>
    </message>
    <message>
        <source>单独显示</source>
        <translation>Show alone</translation>
    </message>
</context>
<context>
    <name>CZoneCanvas</name>
    <message>
        <source>还没有画面</source>
        <translation>No picture yet</translation>
    </message>
</context>
<context>
    <name>EventAnalyser</name>
    <message>
        <source>移动侦测未启动，系统不允许再创建线程：%1</source>
        <translation>Motion detection not started: the system allows no more threads: %1</translation>
    </message>
</context>
<context>
    <name>EventKeeper</name>
    <message>
        <source>事件数据库已丢失，已重新建立：%1</source>
        <translation>Event database was lost and made again: %1</translation>
    </message>
    <message>
        <source>事件数据库无法读取，已改名为 %1 并重新建立：%2</source>
        <translation>Event database unreadable: kept as %1, new one made: %2</translation>
    </message>
    <message>
        <source>事件数据库无法写入（%1），新事件暂存在内存中：%2</source>
        <translation>Event database cannot be written (%1); new events wait in memory: %2</translation>
    </message>
    <message>
        <source>事件数据库恢复写入，补写了 %1 个等待的事件：%2</source>
        <translation>Event database writable again; %1 waiting events written: %2</translation>
    </message>
    <message>
        <source>等待写入的事件超过 %1 个，最早的事件被丢弃</source>
        <translation>More than %1 events waiting; the oldest are dropped</translation>
    </message>
    <message>
        <source>（丢弃了 %1 个事件）</source>
        <translation> (%1 events dropped)</translation>
    </message>
    <message>
        <source>事件数据库：正常（%1）</source>
        <translation>Event database: working (%1)</translation>
    </message>
    <message>
        <source>事件数据库：无法写入（%1），%2 个事件等待写入</source>
        <translation>Event database: cannot be written (%1); %2 events waiting</translation>
    </message>
</context>
<context>
    <name>FolderOpener</name>
    <message>
        <source>没有可以打开文件夹的文件管理器。文件夹位置：
%1</source>
        <translation>There is no file manager to open folders with. The folder is:
%1</translation>
    </message>
</context>
<context>
    <name>HelpCommands</name>
    <message>
        <source>还没有取得这个网址：它随更新信息一起下载，而更新检查尚未成功（可能正在检查，或无法连接网络）。请稍后再试，或按“更新软件”检查更新。</source>
        <translation>This address is not known yet: it comes with the update information, and no update check has succeeded so far (one may be running, or the network cannot be reached). Try again later, or press “Update” to check now.</translation>
    </message>
</context>
<context>
    <name>LowSpaceCleaner</name>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>磁盘空间不足，旧录像无法删除，请清理磁盘！</source>
        <translation>Disk space low and old recordings cannot be deleted; please free some disk space!</translation>
    </message>
    <message>
        <source>磁盘空间不足，且没有可删除的旧录像，请清理磁盘！</source>
        <translation>Disk space low and no old recordings to delete; please free some disk space!</translation>
    </message>
    <message>
        <source>磁盘空间不足，已删除最早的录像：%1个文件（%2）</source>
        <translation>Disk space low; deleted the oldest recordings: %1 file(s) (%2)</translation>
    </message>
    <message>
        <source>，已删除空文件夹：%1</source>
        <translation>, deleted empty folders: %1</translation>
    </message>
    <message>
        <source>。空间仍然不足，请清理磁盘！</source>
        <translation>. Still not enough space; please free some disk space!</translation>
    </message>
    <message>
        <source>磁盘空间不足：%1个录像正在录制，%2个录像刚写完（%3秒内，可能仍在被写入），按规则不删除；请清理磁盘！</source>
        <translation>Disk space is low: %1 recordings are being recorded and %2 were written in the last %3 seconds (they may still be written to), so the rules keep them. Please free some disk space!</translation>
    </message>
    <message>
        <source>磁盘空间不足，但录像文件夹由另一个 Wardex 使用，本程序不删除其中的文件</source>
        <translation>Low disk space, but another Wardex is using the recording folder; this one deletes nothing in it</translation>
    </message>
</context>
<context>
    <name>MonitorEngine</name>
    <message>
        <source>
【设备打开失败：0x8007001f】
连接到系统上的设备没有发挥作用。
通常属于性能问题，尝试降低内存、CPU的消耗：
1、清理垃圾文件，清理缓存。
2、关闭耗费内存、CPU的其他程序。
3、降低录像时的帧率。
4、若电脑过于老旧请更换。
5、不要太多摄像头同时录像
</source>
        <translation>
[Device failed to open: 0x8007001f]
A device attached to the system is not functioning.
Usually a performance problem; try to use less memory and CPU:
1. Clean up junk files and caches.
2. Close other programs that use much memory or CPU.
3. Lower the recording frame rate.
4. Replace a computer that is too old.
5. Do not record with too many cameras at once
</translation>
    </message>
    <message>
        <source>录像文件无法创建：只显示画面，不录像</source>
        <translation>Cannot create the recording: showing the picture only, not recording</translation>
    </message>
    <message>
        <source>录像文件夹不可用，本次录像保存到默认文件夹</source>
        <translation>Record folder unavailable; this run records to the default folder</translation>
    </message>
    <message>
        <source>磁盘空间不足，录像无法写入</source>
        <translation>Disk full; the recording cannot be written</translation>
    </message>
    <message>
        <source>录像文件或文件夹已被删除，录像无法写入</source>
        <translation>The recording or its folder was deleted; the recording cannot be written</translation>
    </message>
    <message>
        <source>录像无法写入（%1）</source>
        <translation>The recording cannot be written (%1)</translation>
    </message>
    <message>
        <source>正在监控录像中……</source>
        <translation>Recording...</translation>
    </message>
    <message>
        <source>监控录像已停止</source>
        <translation>Recording stopped</translation>
    </message>
    <message>
        <source>系统不允许再创建线程：%1</source>
        <translation>The system allows no more threads: %1</translation>
    </message>
</context>
<context>
    <name>NetCameraTest</name>
    <message>
        <source>找不到地址中的主机，请检查主机名或 IP 地址。</source>
        <translation>The host in the address was not found; check the host name or IP address.</translation>
    </message>
    <message>
        <source>摄像头拒绝了连接，请检查端口号，以及摄像头是否开启了这项服务。</source>
        <translation>The camera refused the connection; check the port and whether the camera has this service switched on.</translation>
    </message>
    <message>
        <source>摄像头没有应答，请检查网络连接、IP 地址和摄像头电源。</source>
        <translation>The camera does not answer; check the network connection, the IP address and the camera&apos;s power.</translation>
    </message>
    <message>
        <source>连上了摄像头，但 %1 秒内没有收到视频流。</source>
        <translation>Connected to the camera, but no video stream arrived within %1 seconds.</translation>
    </message>
    <message>
        <source>连上了摄像头，但打不开视频流，请检查地址中的路径、用户名和密码。</source>
        <translation>Connected to the camera, but the video stream cannot be opened; check the path, user name and password in the address.</translation>
    </message>
    <message>
        <source>连接成功，画面大小 %1x%2。</source>
        <translation>Connected; picture size %1x%2.</translation>
    </message>
    <message>
        <source>用户名或密码错误，请检查地址中的用户名和密码。</source>
        <translation>Wrong user name or password; check the user name and password in the address.</translation>
    </message>
    <message>
        <source>地址不存在：摄像头上没有这个路径，请检查地址中的路径。</source>
        <translation>No such address: the camera has nothing at this path; check the path in the address.</translation>
    </message>
</context>
<context>
    <name>NetCameraUrl</name>
    <message>
        <source>请输入网络摄像头的地址。</source>
        <translation>Please enter the address of the network camera.</translation>
    </message>
    <message>
        <source>地址中有无法识别的字符，请重新输入。</source>
        <translation>The address has characters that cannot be read; please enter it again.</translation>
    </message>
    <message>
        <source>地址中不能有控制字符（如换行符、制表符）。</source>
        <translation>The address must not contain control characters (such as line breaks or tabs).</translation>
    </message>
    <message>
        <source>地址中不能有空格。用户名、密码或路径中的空格请写成 %20。</source>
        <translation>The address must not contain spaces. Write a space in a user name, password or path as %20.</translation>
    </message>
    <message>
        <source>只接受以 rtsp://、rtsps://、http:// 或 https:// 开头的地址。</source>
        <translation>Only addresses starting with rtsp://, rtsps://, http:// or https:// are accepted.</translation>
    </message>
    <message>
        <source>地址中缺少摄像头的主机名或 IP 地址。</source>
        <translation>The address lacks the camera&apos;s host name or IP address.</translation>
    </message>
    <message>
        <source>地址中的端口号无效，应为 1 到 65535 之间的数字。</source>
        <translation>The port in the address is not valid; it must be a number from 1 to 65535.</translation>
    </message>
</context>
<context>
    <name>NetStream</name>
    <message>
        <source>地址无效</source>
        <translation>Invalid address</translation>
    </message>
    <message>
        <source>找不到主机</source>
        <translation>Host not found</translation>
    </message>
    <message>
        <source>无法连接：摄像头拒绝了连接</source>
        <translation>Cannot connect: the camera refused the connection</translation>
    </message>
    <message>
        <source>无法连接：摄像头没有应答</source>
        <translation>Cannot connect: the camera does not answer</translation>
    </message>
    <message>
        <source>用户名或密码错误</source>
        <translation>Wrong user name or password</translation>
    </message>
    <message>
        <source>地址不存在</source>
        <translation>No such address on the camera</translation>
    </message>
    <message>
        <source>没有可读的视频流</source>
        <translation>No video stream that can be read</translation>
    </message>
    <message>
        <source>连上了，但没有收到画面</source>
        <translation>Connected, but no picture came</translation>
    </message>
    <message>
        <source>视频流中断</source>
        <translation>The stream broke off</translation>
    </message>
</context>
<context>
    <name>RecordingRepair</name>
    <message>
        <source>已修复上次未正常结束的录像：%1个文件</source>
        <translation>Repaired recordings of a run that did not end properly: %1 file(s)</translation>
    </message>
    <message>
        <source>，%1个文件无法修复（已原样保留）</source>
        <translation>, %1 file(s) could not be repaired (kept as they were)</translation>
    </message>
    <message>
        <source>，%1个没有画面的文件已删除</source>
        <translation>, %1 file(s) without any picture deleted</translation>
    </message>
</context>
<context>
    <name>StartupArgs</name>
    <message>
        <source>另一个 Wardex 正在使用录像文件夹</source>
        <translation>another Wardex is using the recording folder</translation>
    </message>
    <message>
        <source>不是 Wardex 录制的文件，不删除</source>
        <translation>not a file recorded by Wardex; not deleted</translation>
    </message>
    <message>
        <source>不是普通文件，不删除</source>
        <translation>not a regular file; not deleted</translation>
    </message>
    <message>
        <source>文件正被其他程序打开</source>
        <translation>the file is open in another program</translation>
    </message>
    <message>
        <source>无法删除</source>
        <translation>cannot be deleted</translation>
    </message>
    <message>
        <source>不是 Wardex 的录像或照片，不删除</source>
        <translation>not a Wardex recording or photo; not deleted</translation>
    </message>
</context>
<context>
    <name>Status</name>
    <message>
        <source>%s：%s</source>
        <translation>%s: %s</translation>
    </message>
    <message>
        <source>录像文件夹不可用，录像改为保存到：%s</source>
        <translation>Record folder unavailable; now recording to: %s</translation>
    </message>
    <message>
        <source>录像已恢复，保存到：%s</source>
        <translation>Recording resumed, saving to: %s</translation>
    </message>
    <message>
        <source>摄像头 #%d 无视频信号</source>
        <translation>Camera #%d: no video signal</translation>
    </message>
    <message>
        <source>摄像头 #%d 视频信号已恢复</source>
        <translation>Camera #%d: video signal back</translation>
    </message>
    <message>
        <source>视频设备：%d个 排列布局：%d行%d列</source>
        <translation>Video devices: %d  Layout: %d x %d (rows x columns)</translation>
    </message>
    <message>
        <source>录像文件夹不可用（%s：%s），本次录像保存到：%s</source>
        <translation>Record folder unavailable (%s: %s); this run records to: %s</translation>
    </message>
    <message>
        <source>无法启动监控线程（系统不允许再创建线程），监控录像未开始</source>
        <translation>Cannot start the monitoring thread (the system allows no more threads); recording not started</translation>
    </message>
    <message>
        <source>录像文件无法创建：%s</source>
        <translation>Cannot create the recording: %s</translation>
    </message>
    <message>
        <source>截图文件保存在：%s</source>
        <translation>Photos saved in: %s</translation>
    </message>
    <message>
        <source>录像文件保存在：%s</source>
        <translation>Recordings saved in: %s</translation>
    </message>
    <message>
        <source>正在修复上次未正常结束的录像（%d个文件）……</source>
        <translation>Repairing recordings of a run that did not end properly (%d file(s))...</translation>
    </message>
    <message>
        <source>无法启动录像修复线程（系统不允许再创建线程），上次未正常结束的录像未修复</source>
        <translation>Cannot start the repair thread (the system allows no more threads); recordings of the run that did not end properly were not repaired</translation>
    </message>
    <message>
        <source>另一个正在运行的 Wardex 正在向录像文件夹录像，本次不录像：%s</source>
        <translation>Another running Wardex records into the recording folder; this run does not record: %s</translation>
    </message>
    <message>
        <source>摄像头 #%d：%s</source>
        <translation>Camera #%d: %s</translation>
    </message>
    <message>
        <source>摄像头 #%d 无法启动：系统不允许再创建线程：%s</source>
        <translation>Camera #%d cannot start: the system allows no more threads: %s</translation>
    </message>
    <message>
        <source>摄像头 #%d：电脑太忙，预览和移动侦测只看关键画面（录像不受影响）</source>
        <translation>Camera #%d: the computer is too busy; preview and motion detection use key pictures only (recording is not affected)</translation>
    </message>
</context>
<context>
    <name>StorageRules</name>
    <message>
        <source>录像文件夹里没有录像</source>
        <translation>No recordings in the recording folder</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>录像共 %1（%2个文件）：按日 %3；按摄像头 %4</source>
        <translation>Recordings take %1 (%2 files): by day %3; by camera %4</translation>
    </message>
    <message>
        <source>已按保留天数删除 %1 个录像；</source>
        <translation>Deleted %1 recordings older than the days kept; </translation>
    </message>
    <message>
        <source>已按总容量上限删除 %1 个录像；</source>
        <translation>Deleted %1 recordings over the size limit; </translation>
    </message>
    <message>
        <source>%1 个录像无法删除；</source>
        <translation>%1 recordings could not be deleted; </translation>
    </message>
    <message>
        <source>超出限制但正在录制或刚写完（2 分钟内）而保留 %1 个录像；</source>
        <translation>Kept %1 recordings over a limit that are being recorded or were written in the last 2 minutes; </translation>
    </message>
    <message>
        <source>另一个 Wardex 正在使用录像文件夹，本次存储规则不删除任何文件</source>
        <translation>Another Wardex is using the recording folder; the storage rules delete nothing this time</translation>
    </message>
</context>
<context>
    <name>UpdateCheck</name>
    <message>
        <source>无法获取最新版本信息，可能是以下原因导致：
1.网络连接断开；
2.防火墙阻止了本软件，请允许本软件访问网络；
3.杀软误报，请让杀软放行本软件；
</source>
        <translation>Cannot get the latest version information. Possible causes:
1. The network connection is down;
2. A firewall blocks this program; allow it to access the network;
3. Security software blocks it by mistake; let it through;
</translation>
    </message>
    <message>
        <source>正在检查是否有最新版本……</source>
        <translation>Checking for a newer version...</translation>
    </message>
    <message>
        <source>当前版本已经是最新!</source>
        <translation>This version is the latest!</translation>
    </message>
    <message>
        <source>发现有更新的版本，请到官网下载最新版本!</source>
        <translation>A newer version is available; download it from the website!</translation>
    </message>
    <message>
        <source>无法获取最新版本信息</source>
        <translation>Update information unavailable</translation>
    </message>
</context>
</TS>
