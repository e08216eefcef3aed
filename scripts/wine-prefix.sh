# shellcheck shell=bash
# Sourced by scripts that run Windows programs in a Wine prefix of their own (scripts/wine-session.sh
# for the stage's prefix, scripts/wine-fresh-prefix.sh for a new one): the Chinese desktop of the
# sites, and the prefix's background processes kept off the caller's pipes. Both functions act on
# WINEPREFIX, whose wineserver must already run persistently (wineserver -p), in the locale
# zh_CN.UTF-8 (under it reg.exe takes "宋体" whole).
#
#   kestrel_prefix_desktop REPO        the settings, made once per prefix (checked in its registry files)
#   kestrel_prefix_hold REPO SCRATCH   starts the service processes and the desktop on /dev/null and
#                                      keeps the desktop up while the calling shell lives (its fd 7)

kestrel_desktop_size=1280x1024  # the virtual desktop; the session's X screen is of this size

# The dialogs' font "宋体" (SimSun) is the installed CJK font (fonts-wqy-microhei), and every
# window lands on one Wine virtual desktop, "kestrel", with captions and a taskbar as on Windows.
kestrel_prefix_desktop() {
    local repo=$1 cjk_font="WenQuanYi Micro Hei"
    if grep -q "\"SimSun\"=\"$cjk_font\"" "$WINEPREFIX/system.reg" 2>/dev/null &&
        grep -q "\"kestrel\"=\"$kestrel_desktop_size\"" "$WINEPREFIX/user.reg" 2>/dev/null; then
        return 0
    fi
    reg_add() { "$repo/scripts/wine-run.sh" reg.exe add "$@" /f >/dev/null 2>&1; }
    local substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
    reg_add "$substitutes" /v "宋体" /t REG_SZ /d "$cjk_font"
    reg_add "$substitutes" /v SimSun /t REG_SZ /d "$cjk_font"
    # Every program of the prefix starts on the desktop "kestrel", a virtual one of that size.
    reg_add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d kestrel
    reg_add 'HKCU\Software\Wine\Explorer\Desktops' /v kestrel /t REG_SZ /d "$kestrel_desktop_size"
}

# The prefix's service processes start with its first program, and its desktop (explorer.exe) with
# the first window; both keep that program's standard output and error, which are a test's pipes to
# ctest, so that test would not end before them. Both start here, on /dev/null. The desktop ends
# when no other program runs: a program that waits for a line which never comes keeps it.
# Wine starts the desktop itself, for the first program that asks for its window, as
# "explorer /desktop" of the default desktop above, which the settings make what
# "explorer /desktop=kestrel,1280x1024" makes; started by hand beside that, a second explorer
# would race it for the desktop.
kestrel_prefix_hold() {
    local repo=$1 scratch=$2
    mkfifo "$scratch/hold"
    "$repo/scripts/wine-run.sh" cmd.exe /c "set /p line=" <"$scratch/hold" >/dev/null 2>&1 &
    exec 7>"$scratch/hold"
    "$repo/scripts/wine-run.sh" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
}
