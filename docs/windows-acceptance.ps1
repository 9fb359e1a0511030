# Acceptance checks of the panel on a real Windows 10/11 machine (see windows-acceptance.md).
# Run as the ordinary user: .\windows-acceptance.ps1 -Msi C:\path\to\orvella-desktop-<v>-x64.msi
param([Parameter(Mandatory = $true)][string]$Msi)
$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Drawing, System.Windows.Forms
Add-Type @'
using System;
using System.Runtime.InteropServices;
using System.Text;
public static class U {
  [DllImport("user32.dll")] public static extern IntPtr FindWindowW([MarshalAs(UnmanagedType.LPWStr)] string c, [MarshalAs(UnmanagedType.LPWStr)] string t);
  [DllImport("user32.dll")] public static extern IntPtr FindWindowExW(IntPtr p, IntPtr a, [MarshalAs(UnmanagedType.LPWStr)] string c, [MarshalAs(UnmanagedType.LPWStr)] string t);
  [DllImport("user32.dll")] public static extern IntPtr GetForegroundWindow();
  [DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr w);
  [DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr w, int c);
  [DllImport("user32.dll")] public static extern bool IsIconic(IntPtr w);
  [DllImport("user32.dll")] public static extern bool GetWindowRect(IntPtr w, out RECT r);
  [DllImport("user32.dll")] public static extern bool GetClientRect(IntPtr w, out RECT r);
  [DllImport("user32.dll")] public static extern uint GetDpiForWindow(IntPtr w);
  [DllImport("user32.dll")] public static extern bool SetCursorPos(int x, int y);
  [DllImport("user32.dll")] public static extern void mouse_event(uint f, uint x, uint y, uint d, UIntPtr e);
  [DllImport("user32.dll", CharSet = CharSet.Unicode)] public static extern IntPtr SendMessageW(IntPtr w, uint m, IntPtr wp, StringBuilder lp);
  [DllImport("user32.dll")] public static extern bool EnumChildWindows(IntPtr p, EnumProc f, IntPtr l);
  [DllImport("user32.dll", CharSet = CharSet.Unicode)] public static extern int GetClassNameW(IntPtr w, StringBuilder s, int n);
  public delegate bool EnumProc(IntPtr w, IntPtr l);
  [StructLayout(LayoutKind.Sequential)] public struct RECT { public int Left, Top, Right, Bottom; }
  // Notepad's text: its edit control (Edit, or RichEditD2DPT in Windows 11's Notepad).
  public static string EditText(IntPtr top) {
    IntPtr found = IntPtr.Zero;
    EnumChildWindows(top, (w, l) => { var s = new StringBuilder(64); GetClassNameW(w, s, 64);
      string c = s.ToString(); if (c == "Edit" || c == "RichEditD2DPT") { found = w; return false; } return true; }, IntPtr.Zero);
    if (found == IntPtr.Zero) return null;
    var text = new StringBuilder(65536); SendMessageW(found, 0x000D, (IntPtr)65536, text); return text.ToString();
  }
  public static void Click(int x, int y) { SetCursorPos(x, y); mouse_event(2, 0, 0, 0, UIntPtr.Zero); mouse_event(4, 0, 0, 0, UIntPtr.Zero); }
}
'@

$results = [ordered]@{}
function Step($name, [scriptblock]$body) {
  try { $ok = & $body; $results[$name] = if ($ok -eq $null) { 'SKIPPED' } elseif ($ok) { 'PASS' } else { 'FAIL' } }
  catch { $results[$name] = "FAIL ($_)" }
  Write-Host ("{0,-28} {1}" -f $name, $results[$name])
}
function Ask($text) { Read-Host "$text (Enter when done)" | Out-Null }
function Panel { for ($i = 0; $i -lt 100; $i++) { $w = [U]::FindWindowW('OrvellaWindow', $null); if ($w -ne [IntPtr]::Zero) { return $w }; Start-Sleep -Milliseconds 100 }; throw 'no panel window' }
$installDir = Join-Path $env:ProgramFiles 'Orvella'
$exe = Join-Path $installDir 'orvella.exe'
$runtime = Get-ItemProperty 'HKLM:\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' -ErrorAction SilentlyContinue
Write-Host "Windows $([Environment]::OSVersion.Version), WebView2 Runtime $($runtime.pv)"

Step '1 install' {
  $p = Start-Process msiexec -ArgumentList @('/i', "`"$Msi`"", '/qn') -Verb RunAs -Wait -PassThru
  $p.ExitCode -eq 0 -and (Test-Path $exe) -and (Test-Path (Join-Path $installDir 'WebView2Loader.dll'))
}

$notepad = Start-Process notepad -PassThru
Start-Sleep -Seconds 1
$notepadWindow = $notepad.MainWindowHandle
[U]::ShowWindow($notepadWindow, 3) | Out-Null  # maximised, behind the panel
$panelProcess = Start-Process $exe -PassThru
$panel = Panel
Ask 'Sign in to the service in the panel if it asks'

Step '2 transparent corners' {
  $r = New-Object U+RECT; [U]::GetWindowRect($panel, [ref]$r) | Out-Null
  $w = $r.Right - $r.Left; $h = $r.Bottom - $r.Top
  $bitmap = New-Object System.Drawing.Bitmap $w, $h
  $g = [System.Drawing.Graphics]::FromImage($bitmap); $g.CopyFromScreen($r.Left, $r.Top, 0, 0, $bitmap.Size)
  $bitmap.Save((Join-Path $env:TEMP 'orvella-acceptance.png'))
  $corners = @($bitmap.GetPixel(1, 1), $bitmap.GetPixel($w - 2, 1), $bitmap.GetPixel(1, $h - 2), $bitmap.GetPixel($w - 2, $h - 2))
  -not ($corners | Where-Object { $_.R -lt 16 -and $_.G -lt 16 -and $_.B -lt 16 })
}

Step '3 no-focus click, paste' {
  Ask "Switch 'Tryb bez fokusa' on in the panel"
  [U]::SetForegroundWindow($notepadWindow) | Out-Null; Start-Sleep -Milliseconds 300
  $r = New-Object U+RECT; [U]::GetWindowRect($panel, [ref]$r) | Out-Null
  [U]::Click([int](($r.Left + $r.Right) / 2), [int](($r.Top + $r.Bottom) / 2))
  Start-Sleep -Milliseconds 500
  $kept = [U]::GetForegroundWindow() -eq $notepadWindow
  Ask "Type 'Orvella acceptance' into the panel's text box"
  [U]::SetForegroundWindow($notepadWindow) | Out-Null
  Ask "Click 'Wklej' in the panel"
  Start-Sleep -Milliseconds 800
  $kept -and ([U]::GetForegroundWindow() -eq $notepadWindow) -and ([U]::EditText($notepadWindow) -like '*Orvella acceptance*')
}

Step '4 microphone, no prompt' {
  Ask "Click 'Mikrofon' in the panel and speak"
  (Read-Host 'Did the level bar move, with no permission prompt? (y/n)') -eq 'y'
}

Step '5 minimize makes the pill' {
  [U]::ShowWindow($panel, 6) | Out-Null  # SW_MINIMIZE
  Start-Sleep -Milliseconds 500
  $restored = -not [U]::IsIconic($panel)
  $restored -and ((Read-Host 'Did the panel stay on the screen and turn into the pill? (y/n)') -eq 'y')
}

Step '6 150 % second monitor' {
  if ([System.Windows.Forms.Screen]::AllScreens.Count -lt 2) { return $null }
  Ask 'Click the pill to open the panel again, then drag the panel onto the 150 % monitor'
  $c = New-Object U+RECT; [U]::GetClientRect($panel, [ref]$c) | Out-Null
  ([U]::GetDpiForWindow($panel) -eq 144) -and ($c.Right -eq 510) -and ($c.Bottom -eq 840)
}

Step '7 uninstall' {
  Stop-Process -Id $panelProcess.Id -ErrorAction SilentlyContinue
  Stop-Process -Id $notepad.Id -ErrorAction SilentlyContinue
  $p = Start-Process msiexec -ArgumentList @('/x', "`"$Msi`"", '/qn') -Verb RunAs -Wait -PassThru
  $shortcut = Join-Path $env:ProgramData 'Microsoft\Windows\Start Menu\Programs\Orvella.lnk'
  $p.ExitCode -eq 0 -and -not (Test-Path $installDir) -and -not (Test-Path $shortcut) -and -not (Get-Process orvella -ErrorAction SilentlyContinue)
}

Write-Host ''
$results.GetEnumerator() | ForEach-Object { Write-Host ("{0,-28} {1}" -f $_.Key, $_.Value) }
if ($results.Values | Where-Object { $_ -like 'FAIL*' }) { exit 1 }
