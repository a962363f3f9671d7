# Runs krd418 and ends with the exit code a job scheduler expects: 0 when the conversion
# succeeded, 1 when it failed. Copy it beside your job and call it with krd418's arguments:
#
#   powershell -NoProfile -ExecutionPolicy Bypass -File krd418-job.ps1 INPUT OUTPUT S40 /8-12
#
# krd418 exits with 1 on success and 0 on failure, so $? says the opposite of what happened:
# only $LASTEXITCODE -eq 1 is a success. PowerShell 7.3 and later can turn a native program's
# non-zero exit code into an error; that is switched off here, or every success would throw.
#
# The program is $env:KRD418 when set, else krd418.exe in this folder or the one above it
# (the installed examples\ folder), else krd418 found on PATH. When the conversion fails,
# krd418's message for a bad command line (Shift_JIS) goes to standard error on a line of its
# own, in the console's character set (read as code page 932 and written out as the console
# writes text, so UTF-8 under code page 65001), and krd418-inspect, found the same way
# ($env:KRD418_INSPECT when set), runs on the same arguments and its report of why follows.
# An input whose size is not a whole number of records is converted (krd418 ignores the
# bytes after the last whole record) with a warning and krd418-inspect's report on standard
# error; $env:KRD418_TRAILING_BYTES = 'fail' makes it a failure.
$ErrorActionPreference = 'Stop'
$PSNativeCommandUseErrorActionPreference = $false

function Find-Program($name, $given) {
    $found = $given
    foreach ($folder in @($PSScriptRoot, (Split-Path -Parent $PSScriptRoot))) {
        if (-not $found -and $folder -and (Test-Path -LiteralPath (Join-Path $folder "$name.exe"))) {
            $found = Join-Path $folder "$name.exe"
        }
    }
    if (-not $found) { $found = $name }
    return $found
}
$program = Find-Program 'krd418' $env:KRD418
$inspect = Find-Program 'krd418-inspect' $env:KRD418_INSPECT

function Write-Report {
    try {
        & $inspect @args | ForEach-Object { [Console]::Error.WriteLine($_) }
    } catch {
        [Console]::Error.WriteLine("krd418-job: cannot run ${inspect}: $_")
    }
}

# krd418's standard output holds only its message (no file name leads to it on Windows); it
# is read as Shift_JIS whatever the console's code page.
$consoleEncoding = [Console]::OutputEncoding
try {
    try {
        if ($PSVersionTable.PSEdition -eq 'Core') {
            [Text.Encoding]::RegisterProvider([Text.CodePagesEncodingProvider]::Instance)
        }
        [Console]::OutputEncoding = [Text.Encoding]::GetEncoding(932)
    } catch {
        # Without code page 932 the message is read in the console's own encoding.
    }
    $message = (& $program @args) -join "`n"
    $status = $LASTEXITCODE
} catch {
    # The program could not be started at all.
    [Console]::OutputEncoding = $consoleEncoding
    [Console]::Error.WriteLine("krd418-job: cannot run ${program}: $_")
    exit 1
} finally {
    [Console]::OutputEncoding = $consoleEncoding
}
if ($status -eq 1) {
    $length = 0
    if ($args.Count -ge 3 -and "$($args[2])" -match '^S\s*\+?0*(\d{1,4})(\D|$)') { $length = [int64]$Matches[1] }
    $file = Get-Item -LiteralPath "$($args[0])" -ErrorAction SilentlyContinue
    if ($length -ge 1 -and $length -le 1024 -and $file -is [IO.FileInfo] -and ($file.Length % $length) -ne 0) {
        $tail = $file.Length % $length
        [Console]::Error.WriteLine("krd418: warning: $($args[0]) holds $($file.Length) bytes, not a whole number of $length-byte records: the last $tail bytes were not converted")
        Write-Report @args
        if ($env:KRD418_TRAILING_BYTES -eq 'fail') {
            [Console]::Error.WriteLine("krd418-job: converting `"$($args[0])`" failed: KRD418_TRAILING_BYTES=fail")
            exit 1
        }
    }
    Write-Output "krd418-job: converted `"$($args[0])`" to `"$($args[1])`""
    exit 0
}
[Console]::Error.WriteLine("krd418-job: converting `"$($args[0])`" failed (krd418 exit code $status)")
if ($message) { [Console]::Error.WriteLine($message) }
Write-Report @args
exit 1
