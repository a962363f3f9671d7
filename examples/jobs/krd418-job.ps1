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
# (the installed examples\ folder), else krd418 found on PATH.
$ErrorActionPreference = 'Stop'
$PSNativeCommandUseErrorActionPreference = $false

$program = $env:KRD418
foreach ($folder in @($PSScriptRoot, (Split-Path -Parent $PSScriptRoot))) {
    if (-not $program -and $folder -and (Test-Path -LiteralPath (Join-Path $folder 'krd418.exe'))) {
        $program = Join-Path $folder 'krd418.exe'
    }
}
if (-not $program) { $program = 'krd418' }

try {
    & $program @args
    $status = $LASTEXITCODE
} catch {
    # The program could not be started at all.
    [Console]::Error.WriteLine("krd418-job: cannot run ${program}: $_")
    exit 1
}
if ($status -eq 1) {
    Write-Output "krd418-job: converted `"$($args[0])`" to `"$($args[1])`""
    exit 0
}
[Console]::Error.WriteLine("krd418-job: converting `"$($args[0])`" failed (krd418 exit code $status)")
exit 1
