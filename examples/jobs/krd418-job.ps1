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
# krd418-inspect, found the same way ($env:KRD418_INSPECT when set), runs on the same
# arguments and its report of why goes to standard error with the failure.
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
$inspect = Find-Program 'krd418-inspect' $env:KRD418_INSPECT
try {
    & $inspect @args | ForEach-Object { [Console]::Error.WriteLine($_) }
} catch {
    [Console]::Error.WriteLine("krd418-job: cannot run ${inspect}: $_")
}
exit 1
