@echo off
rem Runs krd418 and ends with the exit code a job scheduler expects: 0 when the conversion
rem succeeded, 1 when it failed. Copy it beside your job and call it with krd418's arguments:
rem
rem   krd418-job.cmd INPUT OUTPUT S<record length> [/<start>-<length> ...]
rem   Task Scheduler: program cmd.exe, arguments /c "C:\jobs\krd418-job.cmd" IN OUT S40 /8-12
rem
rem krd418 exits with 1 on success and 0 on failure. "if errorlevel N" is true when the exit
rem code is N or more, so codes of 2 and up are tested first: cmd gives 9009 when it cannot
rem find the program, and "if errorlevel 1" alone would take that for a success. A crash gives
rem a negative code, which no "if errorlevel" here matches: a failure too.
rem
rem The program is %KRD418% when set, else krd418.exe in this folder or the one above it
rem (the installed examples\ folder), else krd418 found on PATH. When the conversion fails,
rem krd418-inspect, found the same way (%KRD418_INSPECT% when set), runs on the same
rem arguments and its report of why goes to standard error with the failure.
setlocal
if not defined KRD418 if exist "%~dp0krd418.exe" set "KRD418=%~dp0krd418.exe"
if not defined KRD418 if exist "%~dp0..\krd418.exe" set "KRD418=%~dp0..\krd418.exe"
if not defined KRD418 set "KRD418=krd418"

"%KRD418%" %*
if errorlevel 2 goto failed
if errorlevel 1 goto converted

:failed
>&2 echo krd418-job: converting "%~1" failed
if not defined KRD418_INSPECT if exist "%~dp0krd418-inspect.exe" set "KRD418_INSPECT=%~dp0krd418-inspect.exe"
if not defined KRD418_INSPECT if exist "%~dp0..\krd418-inspect.exe" set "KRD418_INSPECT=%~dp0..\krd418-inspect.exe"
if not defined KRD418_INSPECT set "KRD418_INSPECT=krd418-inspect"
"%KRD418_INSPECT%" %* 1>&2
exit /b 1

:converted
echo krd418-job: converted "%~1" to "%~2"
exit /b 0
