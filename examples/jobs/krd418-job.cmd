@echo off
rem Runs krd418 and ends with the exit code a job scheduler expects: 0 when the conversion
rem succeeded, 1 when it failed. Copy it beside your job and call it with krd418's arguments:
rem
rem   krd418-job.cmd INPUT OUTPUT S<record length> [/<start>-<length> ...]
rem   Task Scheduler: program cmd.exe, arguments /c "C:\jobs\krd418-job.cmd" IN OUT S40 /8-12
rem
rem krd418 exits with 1 on success and 0 on failure; only 1 is taken for a success here: cmd
rem gives 9009 when it cannot find the program, a crash gives a negative code, and both are
rem failures too ("if errorlevel 1" alone would take 9009 for a success).
rem
rem The program is %KRD418% when set, else krd418.exe in this folder or the one above it
rem (the installed examples\ folder), else krd418 found on PATH. When the conversion fails,
rem krd418's message for a bad command line goes to standard error on a line of its own (in
rem Shift_JIS, code page 932, as krd418 printed it), and krd418-inspect, found the same way
rem (%KRD418_INSPECT% when set), runs on the same arguments and its report of why follows.
rem An input whose size is not a whole number of records is converted (krd418 ignores the
rem bytes after the last whole record) with a warning and krd418-inspect's report on standard
rem error; KRD418_TRAILING_BYTES=fail makes it a failure.
setlocal EnableExtensions DisableDelayedExpansion
if not defined KRD418 if exist "%~dp0krd418.exe" set "KRD418=%~dp0krd418.exe"
if not defined KRD418 if exist "%~dp0..\krd418.exe" set "KRD418=%~dp0..\krd418.exe"
if not defined KRD418 set "KRD418=krd418"
if not defined KRD418_INSPECT if exist "%~dp0krd418-inspect.exe" set "KRD418_INSPECT=%~dp0krd418-inspect.exe"
if not defined KRD418_INSPECT if exist "%~dp0..\krd418-inspect.exe" set "KRD418_INSPECT=%~dp0..\krd418-inspect.exe"
if not defined KRD418_INSPECT set "KRD418_INSPECT=krd418-inspect"

rem krd418's standard output holds only its message (no file name leads to it on Windows).
set "KRD418_MESSAGE=%TEMP%\krd418-job-%RANDOM%-%RANDOM%.txt"
"%KRD418%" %* >"%KRD418_MESSAGE%"
set "KRD418_STATUS=%ERRORLEVEL%"
if "%KRD418_STATUS%"=="1" goto converted

>&2 echo krd418-job: converting "%~1" failed (krd418 exit code %KRD418_STATUS%)
set "KRD418_MESSAGE_SIZE=0"
for %%M in ("%KRD418_MESSAGE%") do set "KRD418_MESSAGE_SIZE=%%~zM"
if not "%KRD418_MESSAGE_SIZE%"=="0" >&2 type "%KRD418_MESSAGE%"
if not "%KRD418_MESSAGE_SIZE%"=="0" >&2 echo.
del "%KRD418_MESSAGE%" 2>nul
"%KRD418_INSPECT%" %* 1>&2
exit /b 1

:converted
del "%KRD418_MESSAGE%" 2>nul
rem The size check: the input's size in bytes, divided digit by digit (set /a counts in 32
rem bits, files do not) by the record length as krd418 reads it (S, digits; leading zeros).
set "KRD418_SIZE="
for %%F in ("%~1") do set "KRD418_SIZE=%%~zF"
set "KRD418_LENGTH=%~3"
if not defined KRD418_SIZE goto done
if not "%KRD418_LENGTH:~0,1%"=="S" goto done
set "KRD418_LENGTH=%KRD418_LENGTH:~1%"
:zeros
if not "%KRD418_LENGTH:~0,1%"=="0" goto unpadded
set "KRD418_LENGTH=%KRD418_LENGTH:~1%"
goto zeros
:unpadded
if not defined KRD418_LENGTH goto done
for /f "delims=0123456789" %%X in ("%KRD418_LENGTH%") do goto done
if not "%KRD418_LENGTH:~4%"=="" goto done
set "KRD418_TAIL=0"
set "KRD418_DIGITS=%KRD418_SIZE%"
:digit
if not defined KRD418_DIGITS goto divided
set /a "KRD418_TAIL=(KRD418_TAIL * 10 + %KRD418_DIGITS:~0,1%) %% KRD418_LENGTH"
set "KRD418_DIGITS=%KRD418_DIGITS:~1%"
goto digit
:divided
if "%KRD418_TAIL%"=="0" goto done
>&2 echo krd418: warning: %~1 holds %KRD418_SIZE% bytes, not a whole number of %KRD418_LENGTH%-byte records: the last %KRD418_TAIL% bytes were not converted
"%KRD418_INSPECT%" %* 1>&2
if /i not "%KRD418_TRAILING_BYTES%"=="fail" goto done
>&2 echo krd418-job: converting "%~1" failed: KRD418_TRAILING_BYTES=fail
exit /b 1
:done
echo krd418-job: converted "%~1" to "%~2"
exit /b 0
