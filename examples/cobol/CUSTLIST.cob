      * Lists the customer file that krd418 wrote: one line a record,
      * the fields separated by "|", then the number of records and the
      * sum of the amounts. The file name is the first argument:
      *   cobc -x -I examples/cobol examples/cobol/CUSTLIST.cob
      *   ./CUSTLIST customers.sjis
      * Exit status 0 when every record was read and its amount is a
      * valid packed number, 1 otherwise.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CUSTLIST.

       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT CUSTOMER-FILE ASSIGN TO WS-FILE-NAME
               ORGANIZATION IS SEQUENTIAL
               FILE STATUS IS WS-STATUS.

       DATA DIVISION.
       FILE SECTION.
       FD  CUSTOMER-FILE
           RECORD CONTAINS 40 CHARACTERS.
           COPY CUSTOMER.

       WORKING-STORAGE SECTION.
       01  WS-FILE-NAME           PIC X(256).
       01  WS-STATUS              PIC XX.
           88  WS-OK              VALUE "00".
           88  WS-END             VALUE "10".
       01  WS-COUNT               PIC 9(4) VALUE 0.
       01  WS-TOTAL               PIC S9(11) COMP-3 VALUE 0.
       01  WS-AMOUNT              PIC -(9)9.
       01  WS-TOTAL-OUT           PIC -(11)9.
       01  WS-FAILED              PIC X VALUE "N".

       PROCEDURE DIVISION.
           ACCEPT WS-FILE-NAME FROM ARGUMENT-VALUE
           OPEN INPUT CUSTOMER-FILE
           IF NOT WS-OK
               DISPLAY "cannot open " FUNCTION TRIM(WS-FILE-NAME)
                   ": file status " WS-STATUS UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF
           PERFORM UNTIL NOT WS-OK
               READ CUSTOMER-FILE
               IF WS-OK
                   PERFORM LIST-RECORD
               END-IF
           END-PERFORM
           IF NOT WS-END
               DISPLAY "read failed: file status " WS-STATUS
                   UPON SYSERR
               MOVE "Y" TO WS-FAILED
           END-IF
           CLOSE CUSTOMER-FILE
           MOVE WS-TOTAL TO WS-TOTAL-OUT
           DISPLAY WS-COUNT " records, total " WS-TOTAL-OUT
           IF WS-FAILED = "Y"
               MOVE 1 TO RETURN-CODE
           END-IF
           STOP RUN.

       LIST-RECORD.
           ADD 1 TO WS-COUNT
           IF CUST-TYPE NOT = "22D"
               DISPLAY CUST-CODE "|not a converted record" UPON SYSERR
               MOVE "Y" TO WS-FAILED
           END-IF
      *    A packed number whose bytes were changed on the way is no
      *    longer NUMERIC: a digit nibble above 9 or a bad sign nibble.
           IF CUST-AMOUNT IS NUMERIC
               MOVE CUST-AMOUNT TO WS-AMOUNT
               ADD CUST-AMOUNT TO WS-TOTAL
               DISPLAY CUST-CODE "|" CUST-KANA "|" CUST-NAME "|"
                   WS-AMOUNT "|" CUST-CITY
           ELSE
               DISPLAY CUST-CODE "|" CUST-KANA "|" CUST-NAME "|"
                   "   invalid|" CUST-CITY
               MOVE "Y" TO WS-FAILED
           END-IF.
