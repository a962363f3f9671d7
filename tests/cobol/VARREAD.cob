      * Reads the variable-length sequential file named first and shows
      * each record as its length in four digits, a colon and its bytes,
      * one line a record.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. VARREAD.

       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT VARIABLE-FILE ASSIGN TO WS-IN-NAME
               ORGANIZATION IS SEQUENTIAL
               FILE STATUS IS WS-STATUS.

       DATA DIVISION.
       FILE SECTION.
       FD  VARIABLE-FILE
           RECORD IS VARYING IN SIZE FROM 1 TO 40 CHARACTERS
           DEPENDING ON WS-LENGTH.
       01  VARIABLE-RECORD        PIC X(40).

       WORKING-STORAGE SECTION.
       01  WS-IN-NAME             PIC X(256).
       01  WS-STATUS              PIC XX.
       01  WS-LENGTH              PIC 9(4) COMP.
       01  WS-SHOWN               PIC 9(4).

       PROCEDURE DIVISION.
           ACCEPT WS-IN-NAME FROM ARGUMENT-VALUE
           OPEN INPUT VARIABLE-FILE
           IF WS-STATUS NOT = "00"
               DISPLAY "cannot open: " WS-STATUS UPON SYSERR
               STOP RUN RETURNING 1
           END-IF
           PERFORM UNTIL WS-STATUS NOT = "00"
               READ VARIABLE-FILE
               IF WS-STATUS = "00"
                   MOVE WS-LENGTH TO WS-SHOWN
                   DISPLAY WS-SHOWN ":" VARIABLE-RECORD(1:WS-LENGTH)
               END-IF
           END-PERFORM
           IF WS-STATUS NOT = "10"
               DISPLAY "read failed: " WS-STATUS UPON SYSERR
               STOP RUN RETURNING 1
           END-IF
           CLOSE VARIABLE-FILE
           STOP RUN RETURNING 0.
