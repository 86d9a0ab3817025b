<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>FailureText</name>
    <message>
        <source>%1 (the system console)</source>
        <translation>%1 (시스템 콘솔)</translation>
    </message>
    <message>
        <source>this is the system console, which is never a port unless pinned</source>
        <translation>이 장치는 시스템 콘솔이며, 빌드할 때 지정하지 않으면 포트로 쓰지 않습니다</translation>
    </message>
    <message>
        <source>this system has no other serial port</source>
        <translation>이 시스템에는 다른 시리얼 포트가 없습니다</translation>
    </message>
    <message>
        <source>this system&apos;s other serial ports are %1</source>
        <translation>이 시스템의 다른 시리얼 포트: %1</translation>
    </message>
    <message>
        <source>plug in a USB adapter, or pin a device when building: cmake -DPLCLINK_PORT1_DEVICE=%1</source>
        <translation>USB 어댑터를 연결하거나, 빌드할 때 장치를 지정하십시오: cmake -DPLCLINK_PORT1_DEVICE=%1</translation>
    </message>
    <message>
        <source>held by another control of this program</source>
        <translation>이 프로그램의 다른 컨트롤이 사용 중입니다</translation>
    </message>
    <message>
        <source>locked by %1, which names no process; if no program uses the port, an administrator can remove that file</source>
        <translation>잠금 파일 %1에 의해 잠겨 있으나 그 파일에 프로세스가 적혀 있지 않습니다; 포트를 쓰는 프로그램이 없으면 관리자가 그 파일을 삭제할 수 있습니다</translation>
    </message>
    <message>
        <source>held by %1 (PID %2), whose lock file is %3; close the port in that program and try again</source>
        <translation>%1(PID %2)에서 사용 중이며 잠금 파일은 %3입니다; 그 프로그램에서 포트를 닫고 다시 시도하십시오</translation>
    </message>
    <message>
        <source>a process</source>
        <translation>알 수 없는 프로세스</translation>
    </message>
    <message>
        <source>Windows has no serial port</source>
        <translation>Windows에 시리얼 포트가 없습니다</translation>
    </message>
    <message>
        <source>Windows&apos; serial ports are %1</source>
        <translation>Windows의 시리얼 포트: %1</translation>
    </message>
    <message>
        <source>plug in the serial adapter, then see its number in Device Manager › Ports (COM &amp; LPT)</source>
        <translation>시리얼 어댑터를 연결한 뒤 장치 관리자 › 포트(COM &amp; LPT)에서 그 번호를 확인하십시오</translation>
    </message>
    <message>
        <source>Windows refuses %1 while another program has it open (a terminal program, another copy of plclink, this program&apos;s other window): close the port there and try again; if none has, see whether Device Manager › Ports (COM &amp; LPT) shows %1 working</source>
        <translation>다른 프로그램(터미널 프로그램, 또 하나의 plclink, 이 프로그램의 다른 창)이 %1 포트를 열고 있으면 Windows는 이 포트를 열어 주지 않습니다: 그 프로그램에서 포트를 닫고 다시 시도하십시오; 연 프로그램이 없으면 장치 관리자 › 포트(COM &amp; LPT)에서 %1 포트가 정상 작동하는지 확인하십시오</translation>
    </message>
    <message>
        <source>this system has no serial port</source>
        <translation>이 시스템에는 시리얼 포트가 없습니다</translation>
    </message>
    <message>
        <source>this system&apos;s serial ports are %1</source>
        <translation>이 시스템의 시리얼 포트: %1</translation>
    </message>
    <message>
        <source>the user must be a member of the group %1, which owns the device, and log in again</source>
        <translation>사용자가 이 장치를 소유한 그룹 %1의 구성원이 된 뒤 다시 로그인해야 합니다</translation>
    </message>
    <message>
        <source>the user %1 and root</source>
        <translation>사용자 %1 및 root</translation>
    </message>
    <message>
        <source>%1 and the group %2</source>
        <translation>%1 및 그룹 %2</translation>
    </message>
    <message>
        <source>the device is %1 %2:%3, so only %4 may read and write it; an administrator can let the group dialout read and write it with a udev rule such as %5 in /etc/udev/rules.d/, and the user must then be a member of dialout</source>
        <translation>장치 권한 %1 %2:%3에 따라 %4만 읽고 쓸 수 있습니다; 관리자가 /etc/udev/rules.d/에 %5 같은 udev 규칙을 두면 그룹 dialout이 읽고 쓸 수 있으며, 그 뒤 사용자가 dialout의 구성원이어야 합니다</translation>
    </message>
    <message>
        <source>no UART stands behind this device</source>
        <translation>이 장치에 연결된 UART가 없습니다</translation>
    </message>
    <message>
        <source>held by another control or program</source>
        <translation>다른 컨트롤이나 프로그램이 사용 중입니다</translation>
    </message>
    <message>
        <source>error %1</source>
        <translation>오류 %1</translation>
    </message>
    <message>
        <source>1.5 stop bits are not supported on this system</source>
        <translation>이 시스템은 1.5 정지 비트를 지원하지 않습니다</translation>
    </message>
    <message>
        <source>the line was hung up</source>
        <translation>회선이 끊어졌습니다</translation>
    </message>
    <message>
        <source>locked by %1, which names PID %2, a process that has ended, but cannot be removed (%3); an administrator can remove that file</source>
        <translation>잠금 파일 %1에 의해 잠겨 있으며, 그 파일에 적힌 PID %2 프로세스는 이미 끝났으나 파일을 삭제할 수 없습니다(%3); 관리자가 그 파일을 삭제할 수 있습니다</translation>
    </message>
    <message>
        <source>locked by %1, which this user may not read (%2); close the port in the program that uses it, or if none does, an administrator can remove that file</source>
        <translation>잠금 파일 %1에 의해 잠겨 있으나 이 사용자에게는 그 파일을 읽을 권한이 없습니다(%2); 포트를 쓰는 프로그램에서 포트를 닫거나, 그런 프로그램이 없으면 관리자가 그 파일을 삭제할 수 있습니다</translation>
    </message>
    <message>
        <source>the lock file %1 could not be written, so other programs would not see that the port is in use</source>
        <translation>잠금 파일 %1을(를) 기록할 수 없어, 다른 프로그램이 포트가 사용 중임을 알 수 없습니다</translation>
    </message>
    <message>
        <source>an administrator can make room in %1</source>
        <translation>관리자가 %1에 여유 공간을 만들 수 있습니다</translation>
    </message>
</context>
<context>
    <name>ReadWindow</name>
    <message>
        <source>Cleared</source>
        <translation>지움</translation>
    </message>
</context>
<context>
    <name>WriteWindow</name>
    <message>
        <source>Write Data %1</source>
        <translation>쓰기 데이터 %1</translation>
    </message>
    <message>
        <source>Cleared</source>
        <translation>지움</translation>
    </message>
</context>
</TS>
